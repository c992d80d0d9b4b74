// fail2ban as Debian ships it, a real fail2ban-server, reading a server's
// real log with the site's filter and one of the site's jails (site/fail2ban),
// turned on for that log, with fail2ban's dummy ban action, which writes
// what it bans to a file instead of the firewall.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { repo, waitUntil } = require('./common');

const site = path.join(repo, 'site/fail2ban');

// A setting of `jail` in the site's jail file.
function jailSetting(jail, name) {
  const text = fs.readFileSync(path.join(site, 'jail.d/postern.conf'), 'utf8');
  const section = text.slice(text.indexOf(`\n[${jail}]`) + 1).split(/\n\[/)[0];
  return section.match(new RegExp(`^${name}\\s*=\\s*(.*)$`, 'm'))[1].trim();
}

// Starts fail2ban with the site's jail `jail` on `log`; answers
// { jail, maxretry, failed(), banned(), stop() }.
async function startFail2ban(jail, log) {
  const maxretry = Number(jailSetting(jail, 'maxretry'));
  const logpath = jailSetting(jail, 'logpath').replace(/^\S+/, log);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvik-fail2ban-'));
  for (const sub of ['filter.d', 'action.d', 'jail.d']) fs.mkdirSync(path.join(dir, sub));
  fs.copyFileSync(path.join(site, 'filter.d/postern.conf'), path.join(dir, 'filter.d/postern.conf'));
  fs.copyFileSync(path.join(site, 'jail.d/postern.conf'), path.join(dir, 'jail.d/postern.conf'));
  fs.copyFileSync('/etc/fail2ban/action.d/dummy.conf', path.join(dir, 'action.d/dummy.conf'));
  const socket = path.join(dir, 'fail2ban.sock');
  fs.writeFileSync(path.join(dir, 'fail2ban.conf'), `[Definition]\nloglevel = INFO\n` +
    `logtarget = ${path.join(dir, 'fail2ban.log')}\nsocket = ${socket}\npidfile = ${path.join(dir, 'fail2ban.pid')}\n` +
    'dbfile = :memory:\n');
  fs.writeFileSync(path.join(dir, 'jail.conf'), '[DEFAULT]\n');
  // The shipped jail, turned on for this log; the test's addresses are this
  // machine's own, which fail2ban would otherwise leave alone.
  const banned = path.join(dir, 'banned');
  fs.writeFileSync(path.join(dir, 'jail.d/postern.local'), `[${jail}]\nenabled = true\nlogpath = ${logpath}\n` +
    `backend = polling\nignoreself = false\naction = dummy[target=${banned}]\n`);
  const server = spawn('fail2ban-client', ['-c', dir, '-s', socket, '-x', '-f', 'start'],
                       { stdio: ['ignore', 'ignore', 'inherit'], detached: true });
  const client = (...args) => execFileSync('fail2ban-client', ['-c', dir, '-s', socket, ...args],
                                          { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  const status = () => {
    try { return client('status', jail); } catch { return null; }
  };
  const stop = async () => {
    try { client('stop'); } catch { /* gone */ }
    await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.once('exit', resolve)));
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitUntil(status, { what: `fail2ban's jail ${jail}`, timeoutMs: 30000 });
  } catch (error) {
    try { process.kill(-server.pid, 'SIGKILL'); } catch { /* gone */ }
    await stop();
    throw error;
  }
  const number = (name) => Number(status().match(new RegExp(`${name}:\\s*(\\d+)`))[1]);
  return {
    jail,
    maxretry,
    failed: () => number('Total failed'),
    banned: () => status().match(/Banned IP list:\s*(.*)$/m)[1].trim().split(/\s+/).filter((ip) => ip),
    // What the dummy action was told to ban.
    actedOn: () => (fs.existsSync(banned) ? fs.readFileSync(banned, 'utf8') : ''),
    stop,
  };
}

module.exports = { startFail2ban, jailSetting };
