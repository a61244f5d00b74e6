#!/usr/bin/env python3
"""One-time extraction of the English message texts and the accessor schema.

Reads the message tables of the design documents (given as arguments) and writes
app/l10n/schema.json and app/l10n/locales/en.json. After this ran once, those two files
are the source of truth: the build never reads the documents. Kept for reference and for
re-checking the extracted texts.

Usage: extract_english_messages.py <catalogue-I doc A> <catalogue-I doc B> <catalogue-II doc> <out dir>
"""
import json
import re
import sys
from collections import OrderedDict

FORMS = ["zero", "one", "two", "few", "many", "other"]

# Texts whose table cell describes the text instead of quoting it.
DESCRIBED = {
    "dialog_emailHint": "name@example.com",
    "about_ffmpegNotice": "This software uses libraries from the FFmpeg project (ffmpeg.org) under the LGPLv2.1",
    "dialog_demoModeGoLiveWarning": "Full screen playback is not available in Demo Mode.\n\nDemo Mode uses virtual displays for screenshots and presentations. Exit Demo Mode to use Go Live with your real displays.",
}

# Accessors that show the text of another message in every locale.
TWINS = OrderedDict([
    ("content_httpsOnly", "error_httpsOnly"),
    ("content_urlRequired", "error_urlRequired"),
    ("dialog_autoRefresh", "content_autoRefresh"),
    ("goLive_elapsed", "dialog_elapsed"),
    ("goLive_remaining", "dialog_remaining"),
    ("goLive_estimating", "dialog_estimating"),
])


def tokenize(cell):
    """Splits a notation cell into tokens: ('lit', s), ('ph', name), ('[', ), (']', ),
    ('form', name), (';',)."""
    toks = []
    i = 0
    n = len(cell)
    while i < n:
        c = cell[i]
        if c == '"':
            j = i + 1
            buf = []
            while j < n and cell[j] != '"':
                if cell[j] == '\\' and j + 1 < n and cell[j + 1] in 'n"':
                    buf.append('\n' if cell[j + 1] == 'n' else '"')
                    j += 2
                    continue
                buf.append(cell[j])
                j += 1
            if j >= n:
                raise ValueError("unterminated literal in: " + cell)
            toks.append(("lit", "".join(buf)))
            i = j + 1
        elif c == '{':
            j = cell.index('}', i)
            toks.append(("ph", cell[i + 1:j]))
            i = j + 1
        elif c in '[];':
            toks.append((c,))
            i += 1
        elif c in ' ,\t':
            i += 1
        else:
            m = re.match(r'(zero|one|two|few|many|other):', cell[i:])
            if m:
                toks.append(("form", m.group(1)))
                i += len(m.group(0))
                continue
            m = re.match(r'(first|second) line', cell[i:])
            if m:
                if m.group(1) == "second":
                    toks.append(("lit", "\n"))
                i += len(m.group(0))
                continue
            raise ValueError("unexpected text %r in: %s" % (cell[i:i + 20], cell))
    return toks


def to_text(toks):
    out = []
    for t in toks:
        if t[0] == "lit":
            if '{' in t[1] or '}' in t[1]:
                raise ValueError("brace in literal: " + t[1])
            out.append(t[1])
        elif t[0] == "ph":
            out.append("{" + t[1] + "}")
        else:
            raise ValueError("unexpected token %r" % (t,))
    return "".join(out)


def parse_forms(toks):
    forms = OrderedDict()
    cur = None
    buf = []
    for t in toks:
        if t[0] == "form":
            if cur:
                forms[cur] = to_text(buf)
            cur, buf = t[1], []
        elif t[0] == ";":
            continue
        else:
            buf.append(t)
    if cur:
        forms[cur] = to_text(buf)
    return forms


def parse_cell(cell):
    toks = tokenize(cell)
    if any(t[0] == "[" for t in toks):
        a = [i for i, t in enumerate(toks) if t[0] == "["][0]
        b = [i for i, t in enumerate(toks) if t[0] == "]"][0]
        forms = parse_forms(toks[a + 1:b])
        value = OrderedDict()
        value["text"] = to_text(toks[:a]) + "{#}" + to_text(toks[b + 1:])
        value.update(forms)
        return value
    if any(t[0] == "form" for t in toks):
        return parse_forms(toks)
    return to_text(toks)


def table_rows(path, first, last, ncols):
    rows = []
    with open(path, encoding="utf-8") as f:
        for no, line in enumerate(f, 1):
            if no < first or no > last or not line.startswith("| `"):
                continue
            cells = [c.strip() for c in line.rstrip("\n").split("|")[1:-1]]
            if len(cells) != ncols:
                continue
            m = re.fullmatch(r"`([a-z][A-Za-z]*_[A-Za-z0-9]+)`", cells[0])
            if m:
                rows.append((m.group(1), cells[1], cells[2]))
    return rows


def section_range(path, start_title, end_title):
    """Line numbers of the first heading that ends with start_title and of the heading that
    ends with end_title."""
    first = last = None
    with open(path, encoding="utf-8") as f:
        for no, line in enumerate(f, 1):
            if not line.startswith("# "):
                continue
            if first is None and line.rstrip().endswith(start_title):
                first = no
            if line.rstrip().endswith(end_title):
                last = no
    return first, last


def argument_lists(doc):
    """Reads the list of accessors with argument order and types (⟨n⟩ integer/text)."""
    fixed, formatted = [], OrderedDict()
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    start = re.search(r"^# .*: Catalogue frame$", text, re.M).start()
    end = re.search(r"^# .*: Lithuanian catalogue$", text, re.M).start()
    frame = text[start:end]
    for m in re.finditer(r"^- [a-zA-Z]+ \(\d+\): (.*)$", frame, re.M):
        fixed += re.findall(r"`([a-z][A-Za-z]*_[A-Za-z0-9]+)`", m.group(1))
    for line in frame.splitlines():
        cells = [c.strip() for c in line.split("|")[1:-1]]
        if len(cells) != 3 or not re.fullmatch(r"`[a-z][A-Za-z]*_[A-Za-z0-9]+`", cells[0]):
            continue
        key, args = cells[0].strip("`"), cells[1]
        if "⟨" not in args and not args.startswith("as "):
            continue
        if args.startswith("as `"):
            formatted[key] = list(formatted[re.match(r"as `([^`]+)`", args).group(1)])
            continue
        types = []
        for part in args.split(";"):
            nums = re.findall(r"⟨(\d)⟩", part)
            ty = "int" if re.search(r"⟩ integers?", part) else "text"
            for _ in nums:
                types.append(ty)
        formatted[key] = types
    return fixed, formatted


def placeholders_of(value):
    texts = [value] if isinstance(value, str) else list(value.values())
    names = []
    for t in texts:
        for n in re.findall(r"\{([A-Za-z]+)\}", t):
            if n not in names:
                names.append(n)
    return names


def param_names(col, value):
    # The placeholder column lists the names in argument order.
    names = re.findall(r"`([A-Za-z]+)`", col)
    if not names:
        names = placeholders_of(value)
    return names


def main():
    doc_a, doc_b, doc_c, out = sys.argv[1:5]
    rows = []
    a0, a1 = section_range(doc_a, "Messages: menus and About", "Order of building")
    rows += table_rows(doc_a, a0, a1, 3)
    b0, b1 = section_range(doc_b, "Main screen status texts", "Main screen state and initialisation")
    rows += table_rows(doc_b, b0, b1, 4)
    english = OrderedDict()
    cols = {}
    for key, col, cell in rows:
        value = DESCRIBED.get(key)
        if value is None:
            value = parse_cell(cell)
        if key in english and english[key] != value:
            raise SystemExit("conflicting English texts for " + key)
        english[key] = value
        cols[key] = col

    fixed, formatted = argument_lists(doc_c)
    listed = set(fixed) | set(formatted)
    print("listed: %d fixed, %d formatted" % (len(fixed), len(formatted)), file=sys.stderr)
    extra = sorted(set(english) - listed - set(TWINS))
    missing = sorted(listed - set(english))
    print("in tables, not listed:", extra, file=sys.stderr)
    print("listed, not in tables:", missing, file=sys.stderr)
    if missing:
        raise SystemExit("missing English texts")

    schema = []
    for key in sorted(set(english) - set(TWINS)):
        value = english[key]
        entry = OrderedDict(key=key)
        names = param_names(cols[key], value) if not (isinstance(value, str) and "{" not in value) else []
        types = formatted.get(key)
        if types is None and names:
            # Accessors outside the listed set: types from the placeholder column.
            types = ["int" if re.search(r"`%s`[^;]*integer" % n, cols[key]) or
                     re.search(r"`%s`, `[A-Za-z]+`: integers" % n, cols[key]) else "text" for n in names]
        if types is None:
            types = []
        if len(types) != len(names):
            raise SystemExit("argument mismatch for %s: %r vs %r" % (key, names, types))
        if names:
            entry["params"] = [OrderedDict(name=n, type=t) for n, t in zip(names, types)]
        if isinstance(value, dict):
            counted = [n for n in names if re.search(r"`%s`[^;]*plural|^plural; `%s`" % (n, n), cols[key])]
            if len(counted) != 1:
                raise SystemExit("no count for " + key)
            entry["plural"] = counted[0]
        schema.append(entry)
    twins = [OrderedDict(key=k, sameAs=v) for k, v in TWINS.items()]
    with open(out + "/schema.json", "w", encoding="utf-8") as f:
        json.dump(OrderedDict(messages=schema, twins=twins), f, ensure_ascii=False, indent=1)
        f.write("\n")
    with open(out + "/locales/en.json", "w", encoding="utf-8") as f:
        json.dump(OrderedDict((k, english[k]) for k in sorted(english) if k not in TWINS),
                  f, ensure_ascii=False, indent=1)
        f.write("\n")
    print("wrote %d messages, %d twins" % (len(schema), len(twins)), file=sys.stderr)


if __name__ == "__main__":
    main()
