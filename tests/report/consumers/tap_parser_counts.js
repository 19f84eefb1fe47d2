// Reads a TAP file with tap-parser, the reference parser of TAP 14 that
// node-tap and its reporters use, and prints what it counted:
//   count pass fail todo skip plan-end parse-errors
const fs = require('fs');
const { Parser } = require('tap-parser');

const parser = new Parser({ bail: false });
let extra = 0;
parser.on('extra', () => ++extra);
parser.on('complete', (result) => {
    const errors = (result.failures || []).filter((f) => f.tapError).length;
    console.log([result.count, result.pass, result.fail, result.todo,
                 result.skip, result.plan.end, errors + extra].join(' '));
});
parser.end(fs.readFileSync(process.argv[2]));
