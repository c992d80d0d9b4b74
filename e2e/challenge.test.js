// The demo's contact form with its challenge on, through lighttpd, Apache
// httpd and nginx with fcgiwrap, as a person and as a robot would use it:
// Chromium fills the form, the widget solves the challenge, the mail
// arrives, at the office the person picked; the same POST replayed with
// curl, a POST without the field, one whose challenge was forged and one
// whose challenge expired are refused and mail nothing; fail2ban, reading the server's own log, bans an address
// after its jail's number of refusals; nginx answers 429 past the forms'
// burst. Each prints its figures ("figure: ...").
'use strict';

const lib = {
  ...require('./common'), ...require('./servers'), ...require('./mail'), ...require('./expected'),
  ...require('./fail2ban'),
};

require('./host').guard();
lib.requirePrerequisites({ browser: true });

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');

const shots = path.join(lib.buildDir, 'e2e-screenshots');
const contact = lib.wrapperOptions('cgi-bin/contact.in');
const form = 'application/x-www-form-urlencoded';
const refusal = (why) => `{"ok":false,"error":"This form could not be checked as sent by a person: ${why}."}\n`;

// One request with curl, as a robot sends it, from the loopback address
// `from`: answers the status and the body.
function curl(url, { body, from = '127.0.0.1', json = true, type = form } = {}) {
  const args = ['-s', '--interface', from, '-o', '-', '-w', '\n%{http_code}'];
  if (json) args.push('-H', 'Accept: application/json');
  if (body !== undefined) args.push('-H', `Content-Type: ${type}`, '--data-binary', '@-');
  const run = spawnSync('curl', [...args, url], { input: body ?? '' });
  const out = run.stdout.toString('latin1');
  const cut = out.lastIndexOf('\n');
  return { status: Number(out.slice(cut + 1)), body: out.slice(0, cut) };
}

// Each server with its own loopback addresses for the robot fail2ban bans
// and for the burst nginx limits, so that no other test's requests count.
const rows = [
  { kind: 'lighttpd', jail: 'postern-lighttpd', robot: '127.0.0.21' },
  { kind: 'apache', jail: 'postern-apache', robot: '127.0.0.22' },
  { kind: 'nginx', jail: 'postern-nginx', robot: '127.0.0.23', burst: '127.0.0.33' },
];

for (const row of rows) {
  describe(`the challenge through ${row.kind}`, () => {
    let site;
    let server;
    let browser;
    let posted;  // the body Chromium posted, solved challenge included
    before(async () => {
      fs.mkdirSync(shots, { recursive: true });
      site = lib.stageSite({ demo: true });
      server = await lib.startServer(row.kind, site);
      browser = await lib.launchChromium();
    });
    after(async () => {
      if (browser) await browser.close();
      if (server) await server.stop();
      if (site) site.remove();
    });

    const url = () => `${server.url}/cgi-bin/orvik/contact`;

    // Posts a form that must arrive through a wrapper without a challenge,
    // and checks that it is the only mail since `offset`.
    async function onlyTheMarkerSince(offset) {
      const marker = path.join(site.cgibin, 'marker');
      fs.writeFileSync(marker, `#!/bin/sh\nexec '${site.postern}' -s 'ORVIK contact form' formmail@localhost\n`,
                       { mode: 0o755 });
      try {
        const tag = lib.token();
        assert.equal(curl(`${server.url}/cgi-bin/orvik/marker`, { body: `name=marker+${tag}`, json: false }).status, 200);
        await lib.waitForMail(offset, tag);
        const since = lib.parseMailbox(lib.readMailbox().subarray(offset));
        assert.deepEqual(since.map((m) => m.body.includes(tag)), [true]);
      } finally {
        fs.rmSync(marker);
      }
    }

    it('lets a person send the form in Chromium: the widget solves, the mail arrives', async () => {
      const page = await browser.newPage();
      const tag = lib.token();
      const offset = lib.readMailbox().length;
      await page.goto(`${server.url}/contact.html`);
      const started = Date.now();
      await page.focus('#name');  // the widget starts on the form's focus
      await page.fill('#name', `Person ${tag}`);
      await page.fill('#email', 'person@example.org');
      await page.fill('#message', 'Sent by a person');
      await page.waitForFunction(() => document.querySelector('altcha-widget').getState() === 'verified', null,
                                 { timeout: 120000 });
      console.log(`figure: ${row.kind}: the widget solved its challenge in ${Date.now() - started} ms in Chromium`);
      await page.screenshot({ path: path.join(shots, `challenge-solved-${row.kind}.png`), fullPage: true });
      const [request] = await Promise.all([page.waitForRequest((r) => r.method() === 'POST'),
                                           page.click('button[type=submit]')]);
      const answer = await request.response();
      assert.equal(answer.status(), 200);
      assert.equal((await answer.body()).toString(), `{"ok":true,"next":"${contact['thanks-url']}"}\n`);
      posted = request.postData();
      assert.match(posted, /&altcha=[A-Za-z0-9%]+/);
      const [mail, ...more] = await lib.waitForMail(offset, tag);
      assert.equal(more.length, 0);
      assert.ok(!mail.body.includes('altcha'), mail.body);
      await page.waitForFunction(() => document.getElementById('outcome').textContent !== '');
      assert.equal(await page.textContent('#outcome'), 'Thank you: your message is on its way to the office.');
      await page.close();
    });

    it('refuses a robot: the replayed POST, no field, a forged and an expired challenge, and mails nothing', async () => {
      assert.ok(posted, 'the person\'s form was not sent');
      const offset = lib.readMailbox().length;
      const replays = 5;
      for (let i = 0; i < replays; i += 1) {
        assert.deepEqual(curl(url(), { body: posted }), { status: 403, body: refusal('the challenge was already used') });
      }
      const withoutField = posted.replace(/&altcha=[^&]*/, '');
      assert.deepEqual(curl(url(), { body: withoutField }), { status: 403, body: refusal('no solved challenge came with it') });
      // The challenge's expiry moved an hour on, its signature kept.
      const field = decodeURIComponent(posted.match(/&altcha=([^&]*)/)[1]);
      const payload = JSON.parse(Buffer.from(field, 'base64').toString());
      payload.challenge.parameters.expiresAt += 3600;
      const forged = posted.replace(/&altcha=[^&]*/,
                                    `&altcha=${encodeURIComponent(Buffer.from(JSON.stringify(payload)).toString('base64'))}`);
      assert.deepEqual(curl(url(), { body: forged }), { status: 403, body: refusal('the challenge was not made by this server') });
      // A challenge of the same key that lives a second, solved by
      // altcha-lib, sent two seconds later.
      const short = path.join(site.cgibin, 'short');
      fs.writeFileSync(short, `#!/bin/sh\nexec '${site.postern}' --challenge-key='${site.challengeKey}' ` +
        `--challenge-registry='${site.registry}' --challenge-expires=1 --challenge-cost=10 --json formmail@localhost\n`,
      { mode: 0o755 });
      try {
        const shortUrl = `${server.url}/cgi-bin/orvik/short`;
        const challenge = JSON.parse(curl(shortUrl).body);
        const altcha = require('altcha-lib');
        const solution = await altcha.solveChallenge({ challenge, deriveKey: require('altcha-lib/algorithms/pbkdf2').deriveKey });
        await lib.sleep(2100);
        const late = `name=Late&altcha=${encodeURIComponent(Buffer.from(JSON.stringify({ challenge, solution })).toString('base64'))}`;
        assert.deepEqual(curl(shortUrl, { body: late }), { status: 403, body: refusal('the challenge has expired') });
      } finally {
        fs.rmSync(short);
      }
      for (const why of ['the challenge was already used', 'no solved challenge came with it',
                         'the challenge was not made by this server', 'the challenge has expired']) {
        await lib.waitForLog(server.errorLog, `postern: challenge refused: ${why}; not mailed (remote address "127.0.0.1")`);
      }
      await onlyTheMarkerSince(offset);
      console.log(`figure: ${row.kind}: the replayed POST: 0 mails arrived of ${replays} attempts; without the field, ` +
                  'a forged signature, an expired challenge: each refused (403), 0 mails');
    });

    if (row.kind === 'lighttpd') {
      it('mails the form to the office a person picks in Chromium, and to that office alone', async () => {
        const page = await browser.newPage();
        const tag = lib.token();
        const offsets = [lib.readMailbox().length, lib.readMailbox(lib.admissionsMailbox).length];
        await page.goto(`${server.url}/contact.html`);
        await page.focus('#name');
        await page.fill('#name', `Applicant ${tag}`);
        await page.fill('#email', 'applicant@example.org');
        await page.selectOption('#office', 'admissions');
        await page.fill('#message', 'When does the next session start?');
        await page.waitForFunction(() => document.querySelector('altcha-widget').getState() === 'verified', null,
                                   { timeout: 120000 });
        await page.click('button[type=submit]');
        await page.waitForFunction(() => document.getElementById('outcome').textContent !== '');
        assert.equal(await page.textContent('#outcome'), 'Thank you: your message is on its way to the office.');
        await page.close();
        const [mail, ...more] = await lib.waitForMail(offsets[1], tag, { box: lib.admissionsMailbox });
        assert.equal(more.length, 0);
        assert.ok(lib.inOrder(mail.headers, ['To: admissions@localhost']), mail.headers.join('\n'));
        assert.match(mail.body, /\noffice: admissions\n/);
        await onlyTheMarkerSince(offsets[0]);
      });
    }

    it(`has fail2ban ban a robot after its jail's number of refusals, read from ${row.kind}'s log`, async () => {
      const fail2ban = await lib.startFail2ban(row.jail, server.errorLog);
      try {
        // A refusal of each kind a robot meets, each counted: its line as
        // postern writes it must be one the filter takes.
        const b64 = (text) => encodeURIComponent(Buffer.from(text).toString('base64'));
        const boundary = 'robot';
        const notAPdf = `--${boundary}\r\nContent-Disposition: form-data; name="resume"; filename="${'x'.repeat(230)}.pdf"` +
          `\r\nContent-Type: application/pdf\r\n\r\nnot a PDF\r\n--${boundary}--\r\n`;
        const refusals = [
          () => curl(url(), { body: 'name=Robot&message=Buy+now', from: row.robot }),
          () => curl(url(), { body: 'name=Robot&altcha=%21%21', from: row.robot }),
          () => curl(url(), { body: `name=Robot&altcha=${b64('{challenge')}`, from: row.robot }),
          () => curl(url(), { body: Array(1025).fill('f=1').join('&'), from: row.robot }),
          () => curl(`${server.url}/cgi-bin/orvik/apply`,
                     { body: notAPdf, type: `multipart/form-data; boundary=${boundary}`, from: row.robot, json: false }),
        ];
        assert.equal(refusals.length, fail2ban.maxretry);
        for (const refuse of refusals.slice(0, -1)) assert.notEqual(refuse().status, 200);
        await lib.waitUntil(() => fail2ban.failed() === fail2ban.maxretry - 1,
                            { what: `${fail2ban.maxretry - 1} failures counted` });
        assert.deepEqual(fail2ban.banned(), []);
        refusals.at(-1)();
        await lib.waitUntil(() => fail2ban.banned().includes(row.robot), { what: `${row.robot} banned` });
        assert.match(fail2ban.actedOn(), new RegExp(`^\\+${row.robot.replaceAll('.', '\\.')}$`, 'm'));
        console.log(`figure: ${row.kind}: fail2ban (${row.jail}) banned ${row.robot} at refusal ${fail2ban.maxretry}, ` +
                    `not before`);
      } finally {
        await fail2ban.stop();
      }
    });

    if (row.burst) {
      it('answers 429 past the burst of the forms\' rate', () => {
        const statuses = [];
        for (let i = 0; i < 16; i += 1) statuses.push(curl(url(), { from: row.burst }).status);
        // The first request and the burst of 10 pass; the rest, at once, do not.
        assert.deepEqual(statuses.slice(0, 11), Array(11).fill(200));
        assert.ok(statuses.slice(11).every((s) => s === 429), statuses.join(' '));
        console.log(`figure: nginx: ${statuses.filter((s) => s === 429).length} of ${statuses.length} requests at once ` +
                    'answered 429');
      });
    }
  });
}
