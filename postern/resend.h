// postern --resend [--option=value ...] DIR...: the forms' spools gone
// through by the administrator or a timer, never by a web server. Each
// message that has waited in a spool's new/ for a minute, and that no
// gateway holds still, is handed to the mailer again (-f from its
// Return-Path: line, which is not sent) and moved to cur/ flagged S when
// the mailer takes it, or left for the next run; sent messages and junk
// older than --keep-days are removed. A lock on each spool keeps two runs
// from sending one message twice. One summary line on standard error.
#pragma once

// Whether the command line asks for a run over the spools: "--resend"
// first, in a process that no web server started (a server always sets
// GATEWAY_INTERFACE and REQUEST_METHOD; there "--resend" is an unknown
// option, as any other would be).
bool resendAsked(int argc, char** argv);

// The run over the spools the command line names; answers the exit status:
// 0, or 1 when a spool could not be gone through or a mailer failed.
int resend(int argc, char** argv);
