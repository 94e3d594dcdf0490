// Readers for the two answer forms that keep what JSON.parse would lose:
// numbers as their literal text, and XML elements with attributes in order.

export class Num {
  constructor(text) {
    this.text = text;
  }
}

// JSON with every number kept as a Num holding its literal text.
export function parseJSONText(text) {
  let i = 0;
  const ws = () => {
    while (/\s/.test(text[i] ?? '')) i++;
  };
  const fail = (why) => {
    throw new Error(`JSON ${why} at ${i}`);
  };
  function value() {
    ws();
    const c = text[i];
    if (c === '{') {
      i++;
      const o = {};
      ws();
      if (text[i] === '}') return i++, o;
      for (;;) {
        ws();
        const k = string();
        ws();
        if (text[i++] !== ':') fail('expected :');
        o[k] = value();
        ws();
        const d = text[i++];
        if (d === '}') return o;
        if (d !== ',') fail('expected , or }');
      }
    }
    if (c === '[') {
      i++;
      const a = [];
      ws();
      if (text[i] === ']') return i++, a;
      for (;;) {
        a.push(value());
        ws();
        const d = text[i++];
        if (d === ']') return a;
        if (d !== ',') fail('expected , or ]');
      }
    }
    if (c === '"') return string();
    for (const [word, v] of [['true', true], ['false', false], ['null', null]]) {
      if (text.startsWith(word, i)) return (i += word.length), v;
    }
    const m = /^-?\d+(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(i));
    if (!m) fail('unexpected text');
    i += m[0].length;
    return new Num(m[0]);
  }
  function string() {
    if (text[i] !== '"') fail('expected string');
    const start = i;
    i++;
    while (text[i] !== '"') {
      if (i >= text.length) fail('open string');
      i += text[i] === '\\' ? 2 : 1;
    }
    i++;
    return JSON.parse(text.slice(start, i));
  }
  const v = value();
  ws();
  if (i !== text.length) fail('trailing text');
  return v;
}

export const XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n';

function unescapeXML(s) {
  return s.replace(/&(#x[0-9A-Fa-f]+|#\d+|amp|lt|gt|quot|apos);/g, (_, e) => {
    if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }[e];
  });
}

// The answer document: declaration line, then one element tree with no white
// space between elements. Elements are {name, attrs: [[k, v]...], children, text}.
export function parseXML(text) {
  if (!text.startsWith(XML_DECLARATION)) throw new Error('XML declaration line missing');
  let i = XML_DECLARATION.length;
  const fail = (why) => {
    throw new Error(`XML ${why} at ${i}: ${text.slice(i, i + 40)}`);
  };
  function name() {
    const m = /^[A-Za-z_][\w.-]*/.exec(text.slice(i, i + 200));
    if (!m) fail('expected a name');
    i += m[0].length;
    return m[0];
  }
  function element() {
    if (text[i++] !== '<') fail('expected <');
    const el = { name: name(), attrs: [], children: [], text: '' };
    for (;;) {
      if (text.startsWith('/>', i)) return (i += 2), el;
      if (text[i] === '>') {
        i++;
        break;
      }
      if (text[i++] !== ' ') fail('expected a space before an attribute');
      const k = name();
      if (!text.startsWith('="', i)) fail('expected ="');
      i += 2;
      const end = text.indexOf('"', i);
      if (end < 0) fail('open attribute');
      el.attrs.push([k, unescapeXML(text.slice(i, end))]);
      i = end + 1;
    }
    for (;;) {
      if (text.startsWith('</', i)) {
        i += 2;
        if (name() !== el.name || text[i++] !== '>') fail(`bad end tag of ${el.name}`);
        return el;
      }
      if (text[i] === '<') {
        el.children.push(element());
        continue;
      }
      const end = text.indexOf('<', i);
      if (end < 0) fail('open element');
      el.text += unescapeXML(text.slice(i, end));
      i = end;
    }
  }
  const root = element();
  if (i !== text.length) fail('trailing text');
  return root;
}

export const attr = (el, k) => el.attrs.find(([key]) => key === k)?.[1];
export const child = (el, name) => el.children.find((c) => c.name === name);
export const childrenNamed = (el, name) => el.children.filter((c) => c.name === name);

function scalarText(v) {
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (v instanceof Num) return v.text;
  if (typeof v === 'string') return v;
  return undefined;
}

// Checks that an XML element carries what a JSON object holds: scalars as
// attributes, "value" as character data, maps and list items as child
// elements, keys in byte order. Returns the first difference, or null.
export function xmlDiffersFrom(el, obj, where = el.name, extraAttrs = []) {
  const keys = Object.keys(obj).sort();
  const wantAttrs = [...extraAttrs];
  const wantChildren = [];
  for (const k of keys) {
    const v = obj[k];
    if (k === 'value') continue;
    const s = scalarText(v);
    if (s !== undefined) wantAttrs.push([k, s]);
  }
  for (const k of keys) {
    const v = obj[k];
    if (Array.isArray(v)) {
      for (const item of v) {
        if (item && typeof item === 'object' && !(item instanceof Num)) wantChildren.push([k, item]);
        else if (scalarText(item) !== undefined) wantChildren.push([k, scalarText(item)]);
      }
    } else if (v && typeof v === 'object' && !(v instanceof Num)) {
      wantChildren.push([k, v]);
    }
  }
  if (JSON.stringify(el.attrs) !== JSON.stringify(wantAttrs))
    return `${where}: attributes ${JSON.stringify(el.attrs)} != ${JSON.stringify(wantAttrs)}`;
  const wantText = 'value' in obj ? scalarText(obj.value) ?? '' : '';
  if (el.text !== wantText) return `${where}: text ${JSON.stringify(el.text)} != ${JSON.stringify(wantText)}`;
  if (el.children.length !== wantChildren.length)
    return `${where}: ${el.children.length} children, want ${wantChildren.length}`;
  for (let n = 0; n < wantChildren.length; n++) {
    const [k, v] = wantChildren[n];
    const c = el.children[n];
    if (c.name !== k) return `${where}: child ${n} is ${c.name}, want ${k}`;
    if (typeof v === 'string') {
      if (c.text !== v || c.attrs.length || c.children.length) return `${where}/${k}[${n}]: want text ${v}`;
      continue;
    }
    const d = xmlDiffersFrom(c, v, `${where}/${k}[${n}]`);
    if (d) return d;
  }
  return null;
}
