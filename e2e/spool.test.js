// A form's spool with the host's own mailer. exim is made to refuse every
// mail for the time of the test (put back after it, and by the host
// fixture): 50 forms posted through lighttpd all get the success page and
// wait in the spool's new/. With exim back, two runs of postern --resend at
// once, as the web server's user as the package's timer runs them, deliver
// each exactly once (each found by the token in its field). Python's
// mailbox.Maildir reads the spool and its Junk folder, where a form that
// filled the trap field lands, and nowhere else.
'use strict';

const lib = {
  ...require('./common'), ...require('./servers'), ...require('./relay'), ...require('./mail'),
  ...require('./expected'),
};

require('./host').guard();
lib.requirePrerequisites();

const assert = require('node:assert/strict');
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');

const form = 'application/x-www-form-urlencoded';
const posts = 50;

// What Python's mailbox.Maildir makes of the spool `folder` and of its
// folder Junk: each message's subfolder, flags, Return-Path, subject and
// body.
function readSpool(folder) {
  const script = [
    'import json, mailbox, sys',
    'def messages(box):',
    '    return [{"subdir": m.get_subdir(), "flags": m.get_flags(), "returnPath": m["Return-Path"],',
    '             "subject": m["Subject"], "body": m.get_payload()} for m in box]',
    'spool = mailbox.Maildir(sys.argv[1], factory=None, create=False)',
    'print(json.dumps({"folders": spool.list_folders(), "inbox": messages(spool),',
    '                  "junk": messages(spool.get_folder("Junk"))}))',
  ].join('\n');
  return JSON.parse(execFileSync('python3', ['-c', script, folder]).toString());
}

function filesIn(folder) {
  return fs.existsSync(folder) ? fs.readdirSync(folder) : [];
}

// postern --resend over `spool`, as the server's user; answers its exit
// status and standard error.
function resend(postern, spool) {
  const command = lib.isRoot
    ? ['setpriv', ['--reuid', lib.serverUser, '--regid', lib.serverUser, '--init-groups', postern, '--resend', spool]]
    : [postern, ['--resend', spool]];
  return new Promise((resolve) => {
    execFile(...command, (error, stdout, stderr) => resolve({ status: error ? error.code : 0, stderr }));
  });
}

describe('a form with a spool, the mailer down and back', { skip: !lib.isRoot && 'changing exim needs root' }, () => {
  let site;
  let server;
  let spool;
  let putBackExim = null;

  before(async () => {
    site = lib.stageSite();
    server = await lib.startServer('lighttpd', site);
    // The spools' folder, as the package makes it: the server's user's alone.
    const spools = path.join(site.state, 'spools');
    fs.mkdirSync(spools, { mode: 0o700 });
    execFileSync('chown', [lib.serverUser, spools]);
    spool = path.join(spools, 'contact');
    fs.writeFileSync(path.join(site.cgibin, 'spooled'), `#!/bin/sh\nexec '${site.postern}' --spool=${spool} ` +
      "--envelope-sender=bounces@localhost --trap-field=website -s 'ORVIK contact form' formmail@localhost\n",
    { mode: 0o755 });
  });

  after(async () => {
    if (putBackExim) putBackExim();
    if (server) await server.stop();
    if (site) site.remove();
  });

  it('keeps every form while exim refuses, and sends each once when it is back', async () => {
    const tag = lib.token();
    const offset = lib.readMailbox().length;
    putBackExim = lib.refuseAllMail();
    const pages = [];
    for (let i = 0; i < posts; i += 10) {
      pages.push(...await Promise.all(Array.from({ length: 10 }, (_, j) => lib.httpRequest(
        `${server.url}/cgi-bin/orvik/spooled`, { method: 'POST', headers: { 'Content-Type': form },
          body: `name=Visitor+${i + j}&message=${tag}-${i + j}-end` }))));
    }
    const robot = await lib.httpRequest(`${server.url}/cgi-bin/orvik/spooled`, { method: 'POST',
      headers: { 'Content-Type': form }, body: `name=Bot&website=spam.example&message=${tag}-robot-end` });
    putBackExim();
    putBackExim = null;

    assert.deepEqual(pages.map((p) => p.body === lib.successPage), Array(posts).fill(true));
    assert.equal(robot.body, lib.successPage);
    const waiting = filesIn(path.join(spool, 'new'));
    assert.equal(waiting.length, posts);
    assert.equal(filesIn(path.join(spool, 'cur')).length, 0);
    assert.equal(filesIn(path.join(spool, '.Junk/new')).length, 1);
    const kept = fs.readFileSync(server.errorLog, 'latin1').split('\n')
      .filter((line) => /^postern: mailer \S+ exited with status \d+; kept in the spool as .+, to be sent again$/.test(line));
    assert.equal(kept.length, posts);
    assert.equal(lib.parseMailbox(lib.readMailbox().subarray(offset)).filter((m) => m.body.includes(tag)).length, 0);

    // As if a minute had passed: --resend leaves younger mail to the gateway
    // that may still hold it.
    const then = new Date(Date.now() - 120000);
    for (const name of waiting) fs.utimesSync(path.join(spool, 'new', name), then, then);
    const runs = await Promise.all([resend(site.postern, spool), resend(site.postern, spool)]);
    const summaries = runs.map((run) => run.stderr.match(/^postern: (\d+) sent, (\d+) still waiting, 0 removed$/m));
    assert.ok(summaries.every((s) => s), runs.map((run) => run.stderr).join(''));
    assert.deepEqual(runs.map((run) => run.status), [0, 0]);
    assert.equal(summaries.reduce((sum, s) => sum + Number(s[1]), 0), posts);
    assert.deepEqual(summaries.map((s) => s[2]), ['0', '0']);

    const arrived = await lib.waitUntil(() => {
      const mails = lib.parseMailbox(lib.readMailbox().subarray(offset)).filter((m) => m.body.includes(tag));
      return mails.length >= posts && mails;
    }, { what: `${posts} mails with ${tag}`, timeoutMs: 60000 });
    await lib.sleep(2000);  // a second copy of any of them would be here by now
    const mails = lib.parseMailbox(lib.readMailbox().subarray(offset)).filter((m) => m.body.includes(tag));
    const counts = new Map();
    for (const mail of mails) {
      const [token] = mail.body.match(new RegExp(`${tag}-[a-z0-9]+-end`));
      counts.set(token, (counts.get(token) ?? 0) + 1);
    }
    const wanted = Array.from({ length: posts }, (_, i) => `${tag}-${i}-end`);
    console.log(`the mailer down: ${posts} posts, ${pages.filter((p) => p.body === lib.successPage).length} success ` +
      `pages, ${waiting.length} in new/, 1 in .Junk/new; after --resend (${runs.map((r) => r.stderr.trim()).join(' | ')}): ` +
      `${arrived.length} mails, ${[...counts.values()].filter((n) => n > 1).length} duplicates, ` +
      `${wanted.filter((t) => !counts.has(t)).length} lost`);
    assert.deepEqual([...counts.keys()].sort(), wanted.sort());
    assert.ok([...counts.values()].every((n) => n === 1));
    assert.equal(counts.has(`${tag}-robot-end`), false);
    // The spool's Return-Path line named the sender (-f) and was not sent:
    // the one in the mailbox is exim's.
    for (const mail of mails) {
      assert.deepEqual(mail.headers.filter((h) => /^Return-Path:/i.test(h)), ['Return-path: <bounces@localhost>']);
    }

    const read = readSpool(spool);
    assert.deepEqual(read.folders, ['Junk']);
    assert.equal(read.inbox.length, posts);
    for (const message of read.inbox) {
      assert.deepEqual([message.subdir, message.flags, message.returnPath, message.subject],
                       ['cur', 'S', '<bounces@localhost>', 'ORVIK contact form']);
    }
    assert.deepEqual(read.inbox.map((m) => m.body.match(/message: (\S+)/)[1]).sort(), wanted.sort());
    assert.equal(read.junk.length, 1);
    assert.equal(read.junk[0].subdir, 'new');
    assert.match(read.junk[0].body, /website: spam\.example\n/);
    assert.match(read.junk[0].body, new RegExp(`message: ${tag}-robot-end`));
  });
});
