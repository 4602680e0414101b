// The page's modules import only downwards: helpers <- model <- view <- features <- main.js, and no
// module reaches another through a cycle.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src');
const LAYERS = ['helpers', 'model', 'view', 'features', 'main.js'];
const layerOf = (file) => LAYERS.indexOf(file.split('/')[0]);

function modules() {
  const found = new Map(); // path under src -> imported paths under src
  const walk = (dir) => {
    for (const entry of fs.readdirSync(path.join(SRC, dir), { withFileTypes: true })) {
      const file = path.posix.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (file.endsWith('.js')) {
        const text = fs.readFileSync(path.join(SRC, file), 'utf8');
        const imports = [...text.matchAll(/^import\b[^;]*?from\s+'([^']+)'/gms)].map((m) => path.posix.join(path.posix.dirname(file), m[1]));
        found.set(file, imports);
      }
    }
  };
  walk('');
  return found;
}

test('every module imports from its own layer or below, and only modules that exist', () => {
  const graph = modules();
  assert.ok(graph.size > 10, 'the modules are found');
  for (const [file, imports] of graph) {
    assert.ok(layerOf(file) >= 0, `${file} lies in a known layer`);
    for (const target of imports) {
      assert.ok(graph.has(target), `${file} imports ${target}, which exists`);
      assert.ok(layerOf(target) <= layerOf(file), `${file} reaches up to ${target}`);
    }
  }
});

test('no module imports itself through others', () => {
  const graph = modules();
  const state = new Map(); // file -> 'visiting' | 'done'
  const visit = (file, trail) => {
    if (state.get(file) === 'done') return;
    assert.notEqual(state.get(file), 'visiting', `import cycle: ${[...trail, file].join(' -> ')}`);
    state.set(file, 'visiting');
    for (const target of graph.get(file)) visit(target, [...trail, file]);
    state.set(file, 'done');
  };
  for (const file of graph.keys()) visit(file, []);
});
