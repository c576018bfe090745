// The command lines behind the Run and Test lenses.
const test = require('node:test');
const assert = require('node:assert');
const { lensCommand } = require('../../lens.js');

test('Run runs the file; Test runs its tests, or the one named', () => {
  const paths = { vesk: '/bin/vesk', test: 'vesk-test' };
  assert.deepStrictEqual(lensCommand('run', '/w/a b.vsk', '', paths), { command: '/bin/vesk', args: ['run', '/w/a b.vsk'] });
  assert.deepStrictEqual(lensCommand('test', '/w/t.vsk', '', paths), { command: 'vesk-test', args: ['/w/t.vsk'] });
  assert.deepStrictEqual(lensCommand('test', '/w/t.vsk', 'test_sum', paths),
                         { command: 'vesk-test', args: ['-run', '^test_sum$', '/w/t.vsk'] });
  assert.strictEqual(lensCommand('other', '/w/t.vsk', '', paths), null);
});
