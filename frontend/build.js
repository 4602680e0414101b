// Builds the page's one script, main.js, from the modules under src/ (esbuild, pinned in tests/package.json).
// The built file is committed, so the program builds without npm; a test checks that it matches its sources.
//   node frontend/build.js            writes main.js
//   node frontend/build.js --check    fails when main.js differs from a fresh build
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const esbuild = require(require.resolve('esbuild', { paths: [path.join(__dirname, 'tests')] }));

const OUT = path.join(__dirname, 'main.js');
const BANNER = [
  '// The page\'s script, built by frontend/build.js from the modules under frontend/src: edit those, then',
  '// rebuild. Readable on purpose (not minified): it is what the developer tools show.',
].join('\n');

async function build() {
  const result = await esbuild.build({
    entryPoints: [path.join(__dirname, 'src', 'main.js')],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    charset: 'utf8',
    legalComments: 'none',
    banner: { js: BANNER },
    absWorkingDir: __dirname,
    write: false,
    logLevel: 'warning',
  });
  return result.outputFiles[0].text;
}

build().then((text) => {
  if (process.argv.includes('--check')) {
    const committed = fs.existsSync(OUT) ? fs.readFileSync(OUT, 'utf8') : '';
    if (committed !== text) {
      console.error('frontend/main.js differs from a build of frontend/src: run `node frontend/build.js` and commit it');
      process.exit(1);
    }
    console.log('frontend/main.js matches its sources');
    return;
  }
  fs.writeFileSync(OUT, text);
}).catch((e) => {
  console.error(e);
  process.exit(1);
});
