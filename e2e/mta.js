// The other mailers a Debian site may run beside exim: Postfix, OpenSMTPD,
// nullmailer and msmtp, each installed from Debian into a chroot of its own
// with mmdebstrap. A chroot is made once and kept in `cacheDir` (made again
// when it is missing, or when its recipe below changes); each test run
// copies it into a folder of its own in /tmp, starts the
// mailer's daemon there in PID and mount namespaces of its own, so that the
// daemon dies with the namespace, and removes the copy again. None of them
// listens on a port: they take mail from their sendmail alone, and deliver it
// into a mailbox in the chroot or relay it to the tests' smarthost.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { waitUntil } = require('./common');

const cacheDir = '/var/cache/orvik-e2e/mta';
const suite = 'bookworm';
const workPrefix = 'orvik-mta-';

// The users of every chroot: the form's recipient and its envelope sender,
// each with a mailbox in /var/mail.
const users = 'useradd --create-home --shell /usr/sbin/nologin formmail && ' +
  'useradd --create-home --shell /usr/sbin/nologin bounces && echo localhost > /etc/mailname';

// How each mailer is made and run. `packages` come from Debian; `customize`
// runs in the chroot once, when it is made; `configure(port)` runs in the
// chroot's copy before its daemon starts (the smarthost's port changes from
// run to run); `start` starts its daemon, in the background, which takes
// mail once the file `ready` is there. `local` says whether it delivers mail
// for localhost into /var/mail.
const recipes = {
  postfix: {
    packages: ['postfix'],
    // Local mail to mbox in /var/mail, the rest to the smarthost; no
    // listener, and no daemon chrooted again inside the chroot.
    customize: [
      users,
      'postconf -e myhostname=localhost mydestination=localhost inet_interfaces=loopback-only ' +
        'maillog_file=/var/log/postfix.log smtp_tls_security_level=none',
      "postconf -MX smtp/inet && postconf -F '*/*/chroot = n'",
    ].join(' && '),
    configure: (port) => `postconf -e relayhost=[127.0.0.2]:${port}`,
    start: 'postfix start',
    ready: 'var/spool/postfix/public/pickup',
    local: true,
  },
  opensmtpd: {
    packages: ['opensmtpd'],
    customize: users,
    // No "listen on": it takes only what its sendmail enqueues.
    configure: (port) => [
      'cat > /etc/smtpd.conf <<EOF',
      'table aliases file:/etc/aliases',
      'action "local" mbox alias <aliases>',
      `action "relay" relay host smtp://127.0.0.2:${port}`,
      'match from local for local action "local"',
      'match from local for any action "relay"',
      'EOF',
    ].join('\n'),
    start: 'smtpd',
    ready: 'run/smtpd.sock',  // before it, its sendmail queues into a folder there is not
    local: true,
  },
  nullmailer: {
    packages: ['nullmailer'],
    customize: users,
    // Its sendmail wakes nullmailer-send through a FIFO, which the
    // package leaves to its service to make.
    configure: (port) => `echo localhost > /etc/nullmailer/defaultdomain && ` +
      `echo '127.0.0.2 smtp --port=${port}' > /etc/nullmailer/remotes && ` +
      'mkfifo /var/spool/nullmailer/trigger && chmod 600 /var/spool/nullmailer/trigger && ' +
      'chown mail /var/spool/nullmailer/trigger',
    start: 'setpriv --reuid mail --regid mail --init-groups nullmailer-send >/var/log/nullmailer.log 2>&1 &',
    ready: 'var/spool/nullmailer/trigger',
    local: false,
  },
  msmtp: {
    packages: ['msmtp-mta'],
    customize: users,
    // The envelope sender from -f, the recipients from -t.
    configure: (port) => `printf 'defaults\\nsyslog off\\nlogfile /var/log/msmtp.log\\n` +
      `account default\\nhost 127.0.0.2\\nport ${port}\\nauth off\\ntls off\\nfrom bounces@localhost\\n` +
      `' > /etc/msmtprc && chmod 644 /etc/msmtprc && touch /var/log/msmtp.log && chmod 666 /var/log/msmtp.log`,
    start: 'true',
    ready: 'etc/msmtprc',
    local: false,
  },
};

// The cached chroot of `name`: its folder's name holds a digest of its
// recipe, so that a changed recipe makes a new one.
function cachedChroot(name) {
  const recipe = recipes[name];
  const digest = crypto.createHash('sha256')
    .update(JSON.stringify([suite, recipe.packages, recipe.customize])).digest('hex').slice(0, 12);
  return path.join(cacheDir, `${name}-${suite}-${digest}`);
}

// Makes the chroot of `name` into the cache when it is not there: mmdebstrap
// from Debian's mirrors (the suite's updates and security included), into a
// folder of its own that is renamed into place whole. Answers the seconds it
// took, 0 when it was cached.
async function prepare(name) {
  const chroot = cachedChroot(name);
  if (fs.existsSync(chroot)) return 0;
  fs.mkdirSync(cacheDir, { recursive: true });
  const started = Date.now();
  const part = `${chroot}.${process.pid}.part`;
  const recipe = recipes[name];
  try {
    const child = spawn('mmdebstrap', ['--quiet', '--variant=apt', '--format=directory',
      `--include=passwd,${recipe.packages.join(',')}`,
      `--customize-hook=chroot "$1" sh -c '${recipe.customize.replaceAll("'", "'\\''")}'`,
      suite, part], { stdio: ['ignore', 'inherit', 'inherit'] });
    const status = await new Promise((resolve) => child.once('exit', resolve));
    if (status !== 0) throw new Error(`mmdebstrap of ${name}'s chroot ended with ${status}`);
    try {
      fs.renameSync(part, chroot);
    } catch (error) {
      if (!fs.existsSync(chroot)) throw error;  // else another run made it first
    }
  } finally {
    fs.rmSync(part, { recursive: true, force: true });
  }
  // Other chroots of the same mailer are of an older recipe; one of this
  // recipe still half made after an hour was left by a run that was killed.
  const current = path.basename(chroot);
  for (const entry of fs.readdirSync(cacheDir)) {
    const where = path.join(cacheDir, entry);
    const stale = !entry.startsWith(current) || (entry !== current && Date.now() - fs.statSync(where).mtimeMs > 3600e3);
    if (entry.startsWith(`${name}-`) && stale) fs.rmSync(where, { recursive: true, force: true });
  }
  return (Date.now() - started) / 1000;
}

// Makes every chroot the cache lacks, at once: most of the time goes to
// waiting for the mirror. Answers the seconds each took.
async function prepareAll() {
  const names = Object.keys(recipes);
  const seconds = await Promise.all(names.map(prepare));
  return Object.fromEntries(names.map((name, i) => [name, seconds[i]]));
}

// Runs `script` in the chroot at `root` as root, and answers its output.
function inChroot(root, script) {
  return execFileSync('chroot', [root, '/bin/sh', '-c', script], { stdio: ['ignore', 'pipe', 'inherit'] }).toString();
}

// A fresh copy of `name`'s chroot with its daemon running, relaying to the
// smarthost on `port`. Answers { name, root, local, stop() }; stop() ends
// the daemon and removes the copy.
async function startMta(name, port) {
  const recipe = recipes[name];
  const root = fs.mkdtempSync(path.join(os.tmpdir(), workPrefix));
  let daemon = null;
  const remove = () => {
    if (daemon && daemon.exitCode === null) daemon.kill('SIGKILL');
    fs.rmSync(root, { recursive: true, force: true });
  };
  process.once('exit', remove);
  try {
    execFileSync('cp', ['-a', `${cachedChroot(name)}/.`, root]);
    fs.chmodSync(root, 0o755);
    // postern starts the mailer as /usr/lib/sendmail by default, which
    // OpenSMTPD's package does not make (the Debian package's postern
    // starts /usr/sbin/sendmail, which every mailer's package makes).
    inChroot(root, `[ -e /usr/lib/sendmail ] || ln -s ../sbin/sendmail /usr/lib/sendmail\n${recipe.configure(port)}`);
    // The namespace's first process starts the daemon and waits on its
    // standard input: when this process closes it, or ends, so does the
    // namespace and every process in it.
    daemon = spawn('unshare', ['--pid', '--fork', '--kill-child', `--mount-proc=${path.join(root, 'proc')}`,
      'chroot', root, '/bin/sh', '-ec', `${recipe.start}\necho started\nread line`],
    { stdio: ['pipe', 'pipe', 'inherit'] });
    let said = '';
    daemon.stdout.on('data', (chunk) => { said += chunk; });
    await waitUntil(() => {
      if (daemon.exitCode !== null) throw new Error(`${name}'s daemon ended with ${daemon.exitCode}`);
      return said.includes('started') && fs.existsSync(path.join(root, recipe.ready));
    }, { what: `${name}'s daemon`, every: 100 });
  } catch (error) {
    remove();
    throw error;
  }
  return {
    name,
    root,
    local: recipe.local,
    async stop() {
      if (daemon.exitCode === null) {
        const ended = new Promise((resolve) => daemon.once('exit', resolve));
        daemon.stdin.end();
        const timer = setTimeout(() => daemon.kill('SIGKILL'), 10000);
        await ended;
        clearTimeout(timer);
      }
      remove();
    },
  };
}

module.exports = { recipes, cacheDir, workPrefix, prepareAll, startMta, cachedChroot, inChroot };

// `node mta.js prepare`: makes the chroots the cache lacks, and says what
// each cost.
if (require.main === module) {
  if (process.argv[2] !== 'prepare') {
    console.error('usage: node mta.js prepare');
    process.exit(2);
  }
  const { requirePrerequisites } = require('./common');
  requirePrerequisites({ mta: true });
  const started = Date.now();
  prepareAll().then((made) => {
    for (const [name, seconds] of Object.entries(made)) {
      console.log(seconds > 0 ? `${name}: made in ${seconds.toFixed(1)} s, ${cachedChroot(name)}`
        : `${name}: cached, ${cachedChroot(name)}`);
    }
    console.log(`the chroots: ${((Date.now() - started) / 1000).toFixed(1)} s`);
  }, (error) => {
    console.error(error.message);
    process.exit(1);
  });
}
