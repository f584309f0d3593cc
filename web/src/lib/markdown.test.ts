import { describe, expect, it } from 'vitest';
import { LINK_CLASS, renderMarkdown } from './markdown';

const link = (address: string, label: string) => `<a data-href="${address}" class="${LINK_CLASS}">${label}</a>`;

describe('renderMarkdown', () => {
  it.each([
    ['a rule', '---', '<hr />'],
    ['a rule of stars with spaces around', '  ***  ', '<hr />'],
    ['a list item, not a rule', '- Sol Ring', '<ul><li>Sol Ring</li></ul>'],
    ['a hash without a space stays a paragraph', '#ramp', '<p>#ramp</p>'],
    ['a heading', '## Key cards', '<h2>Key cards</h2>'],
    ['a tag is shown, never run', '<b>bold</b> & "x"', '<p>&lt;b&gt;bold&lt;/b&gt; &amp; &quot;x&quot;</p>'],
    ['apostrophes stay', "it's", "<p>it's</p>"],
    ['a script link stays text', '[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
    ['a relative link stays text', '[x](/etc/passwd)', '<p>[x](/etc/passwd)</p>'],
    ['an http link', 'See [EDHREC](https://edhrec.com/x).', `<p>See ${link('https://edhrec.com/x', 'EDHREC')}.</p>`],
    ['an address keeps its underscores and stars', '[a](https://x.test/a_b_c*d*)', `<p>${link('https://x.test/a_b_c*d*', 'a')}</p>`],
    ['emphasis in order', '**a** *b* _c_', '<p><strong>a</strong> <em>b</em> <em>c</em></p>'],
    ['stars inside a code span stay', 'use `**x**` here', '<p>use <code>**x**</code> here</p>'],
    ['one line break joins a paragraph', 'one\ntwo', '<p>one two</p>'],
    ['a blank line splits paragraphs', 'one\r\n\r\ntwo', '<p>one</p>\n<p>two</p>'],
    ['a numbered list', '1. draw\n2. win', '<ol><li>draw</li><li>win</li></ol>'],
    ['a quote run', '> keep\n>going', '<blockquote>keep going</blockquote>'],
    ['a fence keeps its lines raw', '```\n**a**\n<i>\n```\nafter', '<pre><code>**a**\n&lt;i&gt;</code></pre>\n<p>after</p>'],
    ['an unclosed fence runs to the end', '```\nx', '<pre><code>x</code></pre>'],
  ])('%s', (_, input, html) => {
    expect(renderMarkdown(input)).toBe(html);
  });

  it('flushes a paragraph before each block and gives nothing for no text', () => {
    expect(renderMarkdown('intro\n# Plan\n- a\n- b\nend')).toBe('<p>intro</p>\n<h1>Plan</h1>\n<ul><li>a</li><li>b</li></ul>\n<p>end</p>');
    expect(renderMarkdown(null)).toBe('');
  });

  it('never writes an href attribute, whatever the text', () => {
    const html = renderMarkdown('[a](https://x.test/a) [b](http://y.test) [c](data:text/html,1)');
    expect(html).not.toMatch(/\shref=/);
    expect(html.match(/data-href=/g)).toHaveLength(2);
  });
});
