// The same forms through every mailer a Debian site may run: the host's exim,
// and Postfix, OpenSMTPD, nullmailer and msmtp, each in a Debian chroot of
// its own (e2e/mta.js), with the package's settings (a declared charset).
// postern runs as the web server's user would run it, with its mailer the
// sendmail of that system; each mailer delivers into a local mailbox (mail
// for localhost) or relays to the smarthost, which records the bytes that
// crossed the wire. For every mailer and form: the mail arrived; its text
// decodes to exactly the characters the form sent, laid out; each file's
// SHA-256 is the sent file's; the envelope sender is the form's; no CR
// alone crossed the wire; an mbox reads back as one message per form. The
// matrix is printed whole, and a test fails on any cell that is wrong.
'use strict';

const lib = {
  ...require('./common'), ...require('./relay'), ...require('./mail'), ...require('./expected'), ...require('./mta'),
};

require('./host').guard();
lib.requirePrerequisites({ mta: true });

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');

// This build's postern; ORVIK_POSTERN names another build's, to draw the
// matrix of other code.
const postern = process.env.ORVIK_POSTERN || path.join(lib.buildDir, 'postern/postern');
const agent = 'ORVIK-e2e/1.0 (mailers)';
const server = { port: 80, software: 'orvik-e2e-mailers' };
const script = '/cgi-bin/orvik/contact';
const subject = 'ORVIK contact form';
const charset = lib.packageSetting('POSTERN_MAIL_CHARSET');

// The forms, each with a token in its "name" field to find its mail by.
const pdf = lib.examplePdf('Zoe Lukasz, resume');
const notes = Buffer.from('Zo\u00eb \u0141ukasz\r\nTwo seats, please\r\n', 'utf8');
const forms = [
  { what: 'a textarea with CR LF', fields: (tag) => [['name', `Zoe ${tag}`], ['message', 'Two seats,\r\nplease\r\n\r\nZoe']] },
  { what: 'letters beyond ASCII', fields: (tag) => [['name', `Zo\u00eb ${tag}`], ['message', 'Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144']] },
  { what: 'a CR alone', fields: (tag) => [['name', `Zoe ${tag}`], ['message', 'one\rtwo']] },
  { what: 'a line of 999 bytes', fields: (tag) => [['name', `Zoe ${tag}`], ['message', 'x'.repeat(990)]] },
  { what: 'a field named "From me"', fields: (tag) => [['From me', 'hello'], ['name', `Zoe ${tag}`]] },
  { what: 'a PDF and a text file', fields: (tag) => [['name', `Zo\u00eb ${tag}`], ['message', 'Two lines\r\nplease']],
    files: [['resume', 'r\u00e9sum\u00e9.pdf', pdf], ['notes', 'notes.txt', notes]] },
];

// The body of `form` as a browser posts it, and its content type.
function posted(fields, files) {
  if (!files) return { type: 'application/x-www-form-urlencoded', body: Buffer.from(new URLSearchParams(fields).toString()) };
  const boundary = '----orvikmailers';
  const pieces = fields.map(([name, value]) =>
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`));
  for (const [name, filename, bytes] of files) {
    pieces.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"; filename="${filename}"\r\n` +
      'Content-Type: application/octet-stream\r\n\r\n'), bytes, Buffer.from('\r\n'));
  }
  pieces.push(Buffer.from(`--${boundary}--\r\n`));
  return { type: `multipart/form-data; boundary=${boundary}`, body: Buffer.concat(pieces) };
}

// Runs postern in `root` ("/" for the host) as the web server's user, on
// one request; answers its exit status and page.
function runPostern(root, program, args, { type, body }) {
  const env = {
    PATH: '/usr/sbin:/usr/bin:/sbin:/bin', REQUEST_METHOD: 'POST', CONTENT_TYPE: type, CONTENT_LENGTH: String(body.length),
    REMOTE_ADDR: '127.0.0.1', HTTP_USER_AGENT: agent, SERVER_NAME: '127.0.0.1', SERVER_PORT: String(server.port),
    SERVER_SOFTWARE: server.software, SERVER_PROTOCOL: 'HTTP/1.1', GATEWAY_INTERFACE: 'CGI/1.1', SCRIPT_NAME: script,
  };
  const run = spawnSync('chroot', ['--userspec=www-data:www-data', root, program, ...args], { env, input: body });
  return { status: run.status, page: run.stdout.toString('latin1'), log: run.stderr.toString('latin1') };
}

// The routes a form's mail takes: each mailer, to a local mailbox (mail for
// localhost) and to the smarthost (mail for another domain), as it can.
const mailers = [
  { name: 'exim', host: true, local: true, relay: true },
  { name: 'postfix', local: true, relay: true },
  { name: 'opensmtpd', local: true, relay: true },
  { name: 'nullmailer', local: false, relay: true },
  { name: 'msmtp', local: false, relay: true },
];

const matrix = [];
const yes = (ok) => (ok ? 'yes' : 'NO');

// What each route adds to postern's header lines, and drops of them.
const ownHeaders = ['To', 'Cc', 'Subject', 'Reply-To', 'X-Delivered-Via', 'MIME-Version', 'Content-Type',
                    'Content-Transfer-Encoding'];
const headerChanges = {};

// The mbox `file` once a message with `tag` is in it whole: its size no
// longer grows.
async function settledMbox(file, tag, from) {
  let last = -1;
  await lib.waitUntil(() => {
    const bytes = fs.existsSync(file) ? fs.readFileSync(file).subarray(from) : Buffer.alloc(0);
    const settled = bytes.toString('latin1').includes(tag) && bytes.length === last;
    last = bytes.length;
    return settled;
  }, { what: `a mail with ${tag} in ${file}`, every: 300 });
}

let smarthost;
before(async () => {
  await lib.prepareAll();  // when run alone: CTest's e2e_mta_chroots has made them
  smarthost = await lib.startSmarthost();
});
after(async () => {
  if (smarthost) assert.ok(await smarthost.stop(), "exim's configuration is not as it was");
  const columns = ['mailer', 'route', 'form', 'arrived', 'text equal', 'SHA-256 equal', 'Return-Path', 'bare CR on the wire',
                   'mbox messages'];
  console.log(['', ...columns, ''].join(' | ').trim());
  console.log(['', ...columns.map(() => '---'), ''].join('|'));
  for (const row of matrix) console.log(['', ...columns.map((c) => row[c]), ''].join(' | ').trim());
  for (const [route, { added, dropped }] of Object.entries(headerChanges)) {
    console.log(`${route}: adds ${added || 'nothing'}; drops ${dropped || 'nothing'}`);
  }
});

for (const mailer of mailers) {
  describe(`through ${mailer.name}`, () => {
    let mta;
    let work;
    let program;
    before(async () => {
      // postern where the web server's user can run it: in the chroot, or
      // in a folder of its own for the host.
      if (mailer.host) {
        work = fs.mkdtempSync(path.join(os.tmpdir(), lib.workPrefix));
        fs.chmodSync(work, 0o755);
        program = path.join(work, 'postern');
        fs.copyFileSync(postern, program);
      } else {
        mta = await lib.startMta(mailer.name, smarthost.port);
        program = '/usr/local/bin/postern';
        fs.copyFileSync(postern, path.join(mta.root, program));
      }
      fs.chmodSync(mailer.host ? program : path.join(mta.root, program), 0o755);
    });
    after(async () => {
      if (mta) await mta.stop();
      if (work) fs.rmSync(work, { recursive: true, force: true });
    });

    for (const route of ['local', 'relay']) {
      if (!mailer[route]) continue;
      it(`carries every form ${route === 'local' ? 'into a local mailbox' : 'to the smarthost'}`, async () => {
        const root = mailer.host ? '/' : mta.root;
        const local = route === 'local';
        const to = local ? 'formmail@localhost' : 'office@orvik.example';
        const sender = local ? 'bounces@localhost' : 'bounces@orvik.example';
        const box = local ? (mailer.host ? lib.mailbox : path.join(root, 'var/mail/formmail')) : null;
        const wrong = [];
        for (const form of forms) {
          const tag = lib.token();
          const fields = form.fields(tag);
          const cell = { mailer: mailer.name, route, form: form.what, arrived: 'NO', 'text equal': '', 'SHA-256 equal': '—',
                         'Return-Path': '', 'bare CR on the wire': '—', 'mbox messages': '—' };
          matrix.push(cell);
          const offset = box && fs.existsSync(box) ? fs.statSync(box).size : 0;
          const answer = runPostern(root, program,
            [`--mail-charset=${charset}`, `--envelope-sender=${sender}`, '--attachments=pdf,txt', '-s', subject, to],
            posted(fields, form.files));
          if (answer.status !== 0 || !answer.page.endsWith(lib.successPage)) {
            wrong.push(`${form.what}: postern answered ${answer.status}: ${answer.page}${answer.log}`);
            continue;
          }
          let mail;
          try {
            if (local) {
              await settledMbox(box, tag, offset);
              // The new messages, read from a copy of what was added.
              const copy = path.join(os.tmpdir(), `${lib.workPrefix}${tag}.mbox`);
              fs.writeFileSync(copy, fs.readFileSync(box).subarray(offset));
              let messages;
              try { messages = lib.readMbox(copy); } finally { fs.rmSync(copy, { force: true }); }
              cell['mbox messages'] = String(messages.length);
              [mail] = messages;
              // exim writes "Return-path".
              const returnPath = Object.entries(mail.headers).find(([name]) => name.toLowerCase() === 'return-path');
              cell['Return-Path'] = yes(returnPath?.[1] === `<${sender}>`);
            } else {
              const received = await smarthost.waitForReceived(tag);
              if (received.length !== 1) wrong.push(`${form.what}: ${received.length} messages at the smarthost`);
              mail = lib.readMail(received[0].eml);
              cell['bare CR on the wire'] = /\r(?!\n)/.test(received[0].wire.toString('latin1')) ? 'YES' : 'none';
              cell['Return-Path'] = yes(received[0].envelope.mail_from === sender);
            }
          } catch (error) {
            wrong.push(`${form.what}: ${error.message}`);
            continue;
          }
          cell.arrived = 'yes';
          headerChanges[`${mailer.name}, ${route}`] ??= {
            added: Object.keys(mail.headers).filter((h) => !ownHeaders.includes(h)).join(', '),
            dropped: ownHeaders.filter((h) => h !== 'MIME-Version' && h !== 'Content-Type' &&
                                            h !== 'Content-Transfer-Encoding' && !(h in mail.headers)).join(', ') };
          // A file's field shows its name and size.
          const shown = [...fields, ...(form.files || []).map(([name, filename, bytes]) =>
            [name, `${filename} (${bytes.length} bytes, attached)`])];
          const wanted = lib.contactMail(server, agent, lib.laidOut(true, shown), { script, to, subject });
          const text = mail.parts[0];
          cell['text equal'] = yes(text.type === 'text/plain' && text.body === wanted.body);
          if (form.files) {
            const sums = mail.parts.slice(1).map((p) => [p.filename, lib.sha256(Buffer.from(p.body, 'latin1'))]);
            cell['SHA-256 equal'] = yes(JSON.stringify(sums) ===
              JSON.stringify(form.files.map(([, filename, bytes]) => [filename, lib.sha256(bytes)])));
          }
          for (const [column, good] of [['text equal', 'yes'], ['SHA-256 equal', ['yes', '—']], ['Return-Path', 'yes'],
                                        ['bare CR on the wire', ['none', '—']], ['mbox messages', ['1', '—']]]) {
            if (![good].flat().includes(cell[column])) wrong.push(`${form.what}: ${column} ${cell[column]}`);
          }
        }
        assert.deepEqual(wrong, []);
      });
    }
  });
}
