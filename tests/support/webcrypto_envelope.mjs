// An independent implementation of the bridge's envelopes with WebCrypto, the way the cloud
// product seals and opens them: AES-GCM, 12-byte IV, key = SHA-256 of the practice key text.
//
// Reads a JSON array of requests on stdin and writes a JSON array of answers on stdout, one per
// request: {"op": OP, "key": TEXT, "data": BASE64} -> {"ok": true, "data": BASE64} or
// {"ok": false, "error": TEXT}. Keys travel on stdin, never on the command line.
//   seal-text    data: the plain bytes            -> the text envelope (as bytes)
//   open-text    data: the text envelope          -> the plain text, decoded like a web page
//   seal-file    data: the file                   -> the file envelope
//   open-file    data: the file envelope          -> the file
//   decode-utf8  data: bytes                      -> TextDecoder's reading of them, as UTF-8
const { subtle } = globalThis.crypto;
const getRandomValues = (array) => globalThis.crypto.getRandomValues(array);
const TEXT_PREFIX = 'PVS_SECURE_CIPHER:';
const FILE_PREFIX = new TextEncoder().encode('PVS_FILE_SECURE:');

async function cipherKey(text) {
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
  return subtle.importKey('raw', digest, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

async function seal(key, bytes) {
  const iv = getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, await cipherKey(key), bytes));
  return Buffer.concat([iv, sealed]);
}

async function open(key, bytes) {
  const plain = await subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12) }, await cipherKey(key),
                                     bytes.subarray(12));
  return Buffer.from(plain);
}

const ops = {
  'seal-text': async (key, data) => Buffer.from(TEXT_PREFIX + (await seal(key, data)).toString('base64')),
  'open-text': async (key, data) => {
    const text = data.toString('latin1');
    if (!text.startsWith(TEXT_PREFIX)) throw new Error('no text envelope');
    const body = Buffer.from(atob(text.slice(TEXT_PREFIX.length)), 'latin1');
    return Buffer.from(new TextDecoder().decode(await open(key, body)), 'utf8');
  },
  'seal-file': async (key, data) => Buffer.concat([FILE_PREFIX, await seal(key, data)]),
  'open-file': async (key, data) => {
    if (!data.subarray(0, 16).equals(FILE_PREFIX)) throw new Error('no file envelope');
    return open(key, data.subarray(16));
  },
  'decode-utf8': async (key, data) => Buffer.from(new TextDecoder().decode(data), 'utf8'),
};

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const requests = JSON.parse(Buffer.concat(chunks).toString('utf8'));
const answers = [];
for (const { op, key, data } of requests) {
  try {
    answers.push({ ok: true, data: (await ops[op](key, Buffer.from(data, 'base64'))).toString('base64') });
  } catch (e) {
    answers.push({ ok: false, error: String(e && e.message || e) });
  }
}
process.stdout.write(JSON.stringify(answers));
