// postern's challenge against ALTCHA's reference library, altcha-lib from
// the npm registry (pinned in package-lock.json), both ways: postern's
// challenges, solved by its solveChallenge, are accepted by its
// verifySolution and by postern; challenges its createChallenge makes with
// the secrets the README derives from the same key file are accepted by
// postern; and postern refuses what verifySolution refuses. postern runs as
// a web server runs it, with the test mailer.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');

let altcha;
let pbkdf2;
try {
  altcha = require('altcha-lib');
  pbkdf2 = require('altcha-lib/algorithms/pbkdf2').deriveKey;
} catch {
  if (process.env.CI === 'true') throw new Error('altcha-lib is missing: npm ci in e2e/');
  console.log('SKIPPED: altcha-lib (npm ci in e2e/)');
  process.exit(77);
}

const postern = process.env.POSTERN_UNDER_TEST;
const cost = 50;  // small, so that solving takes milliseconds

// ALTCHA's two secrets from a key file's bytes, as the README states them.
function secrets(file) {
  const secret = (label) => crypto.createHmac('sha256', file).update(label).digest('hex');
  return { hmacSignatureSecret: secret('postern challenge signature'),
           hmacKeySignatureSecret: secret('postern challenge key signature') };
}

describe('postern and altcha-lib', () => {
  let dir;
  let keyFile;
  let ours;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvik-altcha-'));
    keyFile = path.join(dir, 'challenge.key');
    fs.writeFileSync(keyFile, crypto.randomBytes(32));
    fs.mkdirSync(path.join(dir, 'registry'));
    ours = secrets(fs.readFileSync(keyFile));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // Runs postern for the form with the challenge: answers its output, its
  // status, its log and the mail the test mailer read, if any.
  function run(method, body = '') {
    const work = fs.mkdtempSync(path.join(dir, 'run-'));
    const env = { REQUEST_METHOD: method, REMOTE_ADDR: '192.0.2.7' };
    if (method === 'POST') {
      Object.assign(env, { CONTENT_TYPE: 'application/x-www-form-urlencoded', CONTENT_LENGTH: String(body.length) });
    }
    const result = spawnSync(postern, [`--challenge-key=${keyFile}`, `--challenge-registry=${path.join(dir, 'registry')}`,
      `--challenge-cost=${cost}`, 'forms@example.org'], { cwd: work, env, input: body });
    const message = path.join(work, 'message');
    return { out: result.stdout.toString(), status: result.status, log: result.stderr.toString(),
             mail: fs.existsSync(message) ? fs.readFileSync(message, 'latin1') : null };
  }

  function posted(challenge, solution) {
    const payload = Buffer.from(JSON.stringify({ challenge, solution })).toString('base64');
    return run('POST', `name=Zo&altcha=${encodeURIComponent(payload)}&msg=hi`);
  }

  const accepted = (result) => {
    assert.equal(result.status, 0, result.log);
    assert.match(result.mail, /\nname: Zo\n\nmsg: hi\n\n$/);
    assert.ok(!result.mail.includes('altcha'), result.mail);
  };

  it("has postern's challenges solved by solveChallenge and accepted by verifySolution and postern", async () => {
    const answer = run('GET');
    assert.equal(answer.status, 0, answer.log);
    const challenge = JSON.parse(answer.out.slice(answer.out.indexOf('\n\n') + 2));
    assert.equal(challenge.parameters.cost, cost);
    assert.ok(challenge.parameters.keySignature);
    const solution = await altcha.solveChallenge({ challenge, deriveKey: pbkdf2 });
    // The counter drawn from [cost, 2 x cost).
    assert.ok(solution.counter >= cost && solution.counter < 2 * cost, String(solution.counter));
    const verdict = await altcha.verifySolution({ challenge, solution, deriveKey: pbkdf2, ...ours });
    assert.equal(verdict.verified, true);
    accepted(posted(challenge, solution));
  });

  // Challenges of createChallenge with the secrets of `file`, expiring at
  // `expiresAt`, and altcha-lib's solution, changed by `change`.
  async function made({ file, expiresAt = Math.floor(Date.now() / 1000) + 600, change = () => {} } = {}) {
    const challenge = await altcha.createChallenge({ algorithm: 'PBKDF2/SHA-256', cost, counter: cost + 7,
      deriveKey: pbkdf2, expiresAt, ...(file ? secrets(file) : ours) });
    const solution = await altcha.solveChallenge({ challenge, deriveKey: pbkdf2 });
    change(challenge, solution);
    return { challenge, solution };
  }

  const cases = [
    { what: 'made by createChallenge with the same key file', make: () => made(), passes: true },
    { what: 'expired', make: () => made({ expiresAt: Math.floor(Date.now() / 1000) - 1 }), why: 'the challenge has expired' },
    { what: 'made with another key file', make: () => made({ file: crypto.randomBytes(32) }),
      why: 'the challenge was not made by this server' },
    { what: 'its cost lowered', make: () => made({ change: (c) => { c.parameters.cost = 1; } }),
      why: 'the challenge was not made by this server' },
    { what: 'a derived key with the prefix but not the signed key',
      make: () => made({ change: (c, s) => { s.derivedKey = c.parameters.keyPrefix + '0'.repeat(32); } }),
      why: 'the solution is wrong' },
    { what: "another counter's key",
      make: () => made({ change: (c, s) => {
        const password = Buffer.concat([Buffer.from(c.parameters.nonce, 'hex'), Buffer.from([0, 0, 0, 1])]);
        s.counter = 1;
        s.derivedKey = crypto.pbkdf2Sync(password, Buffer.from(c.parameters.salt, 'hex'), cost, 32, 'sha256').toString('hex');
      } }),
      why: 'the solution is wrong' },
  ];
  for (const c of cases) {
    it(`agrees with verifySolution on a challenge ${c.what}`, async () => {
      const { challenge, solution } = await c.make();
      const verdict = await altcha.verifySolution({ challenge, solution, deriveKey: pbkdf2, ...ours });
      assert.equal(verdict.verified, Boolean(c.passes));
      const result = posted(challenge, solution);
      if (c.passes) {
        accepted(result);
        // Used once.
        const again = posted(challenge, solution);
        assert.equal(again.status, 1);
        assert.match(again.log, /challenge refused: the challenge was already used; not mailed/);
        return;
      }
      assert.equal(result.status, 1);
      assert.equal(result.mail, null);
      assert.equal(result.log, `postern: challenge refused: ${c.why}; not mailed (remote address "192.0.2.7")\n`);
    });
  }
});
