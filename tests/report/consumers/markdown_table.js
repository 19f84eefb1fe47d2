// Renders a Markdown file with marked (npm), as GitHub renders a job
// summary (GitHub Flavored Markdown), and prints what came of it as JSON:
// its tables, each a list of rows of cells' text, and the HTML elements
// the page holds.
const fs = require('fs');
const { marked } = require('marked');

const html = marked.parse(fs.readFileSync(process.argv[2], 'utf8'), { gfm: true });
const tables = [];
for (const table of html.match(/<table>[\s\S]*?<\/table>/g) || []) {
    const rows = [];
    for (const row of table.match(/<tr>[\s\S]*?<\/tr>/g) || []) {
        const cells = (row.match(/<t[dh][^>]*>[\s\S]*?<\/t[dh]>/g) || []).map(
            (cell) => cell.replace(/<\/?t[dh][^>]*>/g, ''));
        rows.push(cells);
    }
    tables.push(rows);
}
const elements = [...new Set((html.match(/<([a-zA-Z][a-zA-Z0-9]*)/g) || [])
    .map((tag) => tag.slice(1).toLowerCase()))].sort();
console.log(JSON.stringify({ tables, elements }));
