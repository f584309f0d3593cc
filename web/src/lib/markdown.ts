// The small Markdown dialect of deck primers. The whole text is escaped before
// any markup is added, so a primer can never inject markup or script; links
// carry their address in `data-href` only, for the page to open in the system
// browser rather than inside the web view.

export const LINK_CLASS = 'text-prism underline decoration-prism/40 underline-offset-2 hover:decoration-prism cursor-pointer';

function escapeHtml(text: string): string {
  return text
    // The two marks below stand for set-aside text; typed ones are dropped.
    .replace(/[\u0000\u0001]/g, '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

const CODE_MARK = '\u0000';
const ADDRESS_MARK = '\u0001';

function inline(text: string): string {
  const spans: string[] = [];
  let out = text.replace(/`([^`]*)`/g, (_, code: string) => {
    spans.push(code);
    return `${CODE_MARK}${spans.length - 1}${CODE_MARK}`;
  });
  // Addresses are set aside too: an underscore or star in one is not emphasis.
  const addresses: string[] = [];
  out = out.replace(/\[([^\]]*)\]\((https?:\/\/[^\s)]+)\)/g, (_, label: string, address: string) => {
    addresses.push(address);
    return `<a data-href="${ADDRESS_MARK}${addresses.length - 1}${ADDRESS_MARK}" class="${LINK_CLASS}">${label}</a>`;
  });
  out = out
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*]+)\*/g, '<em>$1</em>')
    .replace(/_([^_]+)_/g, '<em>$1</em>');
  return out
    .replace(new RegExp(`${ADDRESS_MARK}(\\d+)${ADDRESS_MARK}`, 'g'), (_, i: string) => addresses[Number(i)])
    .replace(new RegExp(`${CODE_MARK}(\\d+)${CODE_MARK}`, 'g'), (_, i: string) => `<code>${spans[Number(i)]}</code>`);
}

const FENCE = /^```/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const RULE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const QUOTE = /^\s*&gt; ?/;
const BULLET = /^\s*[-*+]\s+/;
const NUMBERED = /^\s*\d+\.\s+/;

/** HTML of a primer; an absent text gives an empty string. */
export function renderMarkdown(text: string | null | undefined): string {
  if (!text) return '';
  const lines = escapeHtml(text).replace(/\r\n?/g, '\n').split('\n');
  const blocks: string[] = [];
  let paragraph: string[] = [];
  const flush = () => {
    if (paragraph.length) blocks.push(`<p>${inline(paragraph.join(' '))}</p>`);
    paragraph = [];
  };
  // The run of lines from `i` that match `marker`, without it.
  const run = (i: number, marker: RegExp) => {
    const items: string[] = [];
    while (i < lines.length && marker.test(lines[i])) items.push(lines[i++].replace(marker, ''));
    return { items, next: i };
  };

  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (FENCE.test(line)) {
      flush();
      const code: string[] = [];
      i++;
      while (i < lines.length && !FENCE.test(lines[i])) code.push(lines[i++]);
      blocks.push(`<pre><code>${code.join('\n')}</code></pre>`);
      i++;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      flush();
      const n = heading[1].length;
      blocks.push(`<h${n}>${inline(heading[2])}</h${n}>`);
    } else if (RULE.test(line)) {
      flush();
      blocks.push('<hr />');
    } else if (QUOTE.test(line)) {
      flush();
      const { items, next } = run(i, QUOTE);
      blocks.push(`<blockquote>${inline(items.join(' '))}</blockquote>`);
      i = next;
      continue;
    } else if (BULLET.test(line) || NUMBERED.test(line)) {
      flush();
      const tag = BULLET.test(line) ? 'ul' : 'ol';
      const { items, next } = run(i, tag === 'ul' ? BULLET : NUMBERED);
      blocks.push(`<${tag}>${items.map((item) => `<li>${inline(item)}</li>`).join('')}</${tag}>`);
      i = next;
      continue;
    } else if (line.trim() === '') {
      flush();
    } else {
      paragraph.push(line);
    }
    i++;
  }
  flush();
  return blocks.join('\n');
}
