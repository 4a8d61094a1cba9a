// Parses every ```powershell block of the user's guide with the PowerShell grammar of tree-sitter
// (installed by scripts/install-deps from package.json beside this file), so that the Windows
// steps the guide shows are at least well-formed PowerShell. A block with a syntax error or a
// missing token fails, naming its guide line and the first bad node.
//
// Usage: node check_guide.mjs MODULES GUIDE
// MODULES is the folder holding node_modules; without it the check is skipped (exit 77).
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modulesArg, guide] = process.argv.slice(2);
const modules = modulesArg && resolve(modulesArg);
if (!modulesArg || !guide) {
  console.error('usage: node check_guide.mjs MODULES GUIDE');
  process.exit(2);
}
const grammarEntry = join(modules, 'node_modules/tree-sitter-powershell/bindings/node/index.js');
if (!existsSync(grammarEntry)) {
  console.log(`skipped: no PowerShell grammar in ${modules} (scripts/install-deps installs it)`);
  process.exit(77);
}
const Parser = createRequire(join(modules, 'package.json'))('tree-sitter');
const PowerShell = (await import(pathToFileURL(grammarEntry).href)).default;
const parser = new Parser();
parser.setLanguage(PowerShell);

// The fenced ```powershell blocks: [line of the opening fence (1-based), text].
function powershellBlocks(text) {
  const lines = text.split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; ++i) {
    if (lines[i].trimEnd() !== '```powershell') continue;
    const start = i;
    while (++i < lines.length && lines[i].trimEnd() !== '```');
    blocks.push([start + 1, lines.slice(start + 1, i).join('\n') + '\n']);
  }
  return blocks;
}

// The first node of the tree that is an error or a missing token, depth first.
function firstBadNode(node) {
  if (node.type === 'ERROR' || node.isMissing) return node;
  for (const child of node.children) {
    if (child.hasError || child.isMissing) {
      const bad = firstBadNode(child);
      if (bad) return bad;
    }
  }
  return node.hasError ? node : null;
}

const blocks = powershellBlocks(readFileSync(guide, 'utf8'));
let failures = 0;
for (const [line, text] of blocks) {
  const tree = parser.parse(text);
  if (!tree.rootNode.hasError) {
    console.log(`ok   guide line ${line}`);
    continue;
  }
  ++failures;
  const bad = firstBadNode(tree.rootNode);
  const row = bad.startPosition.row;
  console.log(`FAIL guide line ${line}: does not parse at its line ${row + 1}: ` +
              `${text.split('\n')[row]}`);
}
if (blocks.length === 0) {
  console.log(`FAIL ${guide}: no \`\`\`powershell blocks`);
  ++failures;
}
console.log(`${blocks.length} PowerShell blocks; ${failures} problem(s)`);
process.exit(failures ? 1 : 0);
