// The Node peer of hosted_listen_bench: the same live query through the web client (npm
// `firebase`, pinned by the benchmark), so the emulator's own share of the latency can be told
// apart from the bridge's. Prints READY after the first snapshot, then one line per change:
// "<type> <id> <n> <epoch milliseconds>".
import { initializeApp } from 'firebase/app';
import { getFirestore, connectFirestoreEmulator, collection, query, where, onSnapshot } from 'firebase/firestore';

const [host, port] = process.argv[2].split(':');
const app = initializeApp({ projectId: process.argv[3] || 'demo-bridge', apiKey: 'bench' });
const db = getFirestore(app);
connectFirestoreEmulator(db, host, Number(port), { mockUserToken: { sub: 'bench-peer' } });
let first = true;
onSnapshot(
  query(collection(db, 'practices/bench/pvsSessions'), where('status', '==', 'completed')),
  (snapshot) => {
    const now = performance.timeOrigin + performance.now();
    if (first) {
      first = false;
      process.stdout.write('READY\n');
      return;
    }
    for (const change of snapshot.docChanges())
      process.stdout.write(`${change.type} ${change.doc.id} ${change.doc.get('n')} ${now.toFixed(3)}\n`);
  },
  (error) => {
    process.stdout.write(`ERROR ${error.message}\n`);
    process.exit(1);
  });
