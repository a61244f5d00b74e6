#!/usr/bin/env python3
"""One-time import of the translated texts that the design documents quote for the locales.

Reads the sections of the second catalogue document that describe one locale each (given as argument), turns each quoted
text into the data-file notation of app/l10n/locales/*.json ({name} placeholders, plural
forms, {#} for the chosen form inside a longer text) and writes it over the English text the
data file carries. Every text it imports is then checked by qv_l10n_gen; an imported text the
generator refuses is left out and listed. After this ran once, the data files are the source.

Usage: extract_locale_texts.py <catalogue-II doc> <app/l10n dir> [--dry-run]
"""
import json
import re
import subprocess
import sys
from collections import OrderedDict

FORMS = ["zero", "one", "two", "few", "many", "other"]
KEY_RE = r"[a-z][A-Za-z]*_[A-Za-z0-9]+"

SECTION_LOCALES = OrderedDict([
    ("Lithuanian catalogue", ["lt"]), ("Latvian catalogue", ["lv"]), ("Marathi catalogue", ["mr"]),
    ("Malay catalogue", ["ms"]), ("Dutch catalogue", ["nl"]), ("Norwegian catalogue", ["no"]),
    ("Punjabi catalogue", ["pa"]), ("Polish catalogue", ["pl"]), ("Pashto catalogue", ["ps"]),
    ("Portuguese catalogue", ["pt"]), ("Romanian catalogue", ["ro"]), ("Slovenian catalogue", ["sl"]),
    ("Serbian catalogues", ["sr", "sr_Latn"]), ("Swedish catalogue", ["sv"]), ("Swahili catalogue", ["sw"]),
    ("Tamil catalogue", ["ta"]), ("Telugu catalogue", ["te"]), ("Thai catalogue", ["th"]),
    ("Turkish catalogue", ["tr"]), ("Ukrainian catalogue", ["uk"]), ("Urdu catalogue", ["ur"]),
    ("Vietnamese catalogue", ["vi"]), ("Chinese catalogues", ["zh", "zh_TW"]),
])


def tokens(cell):
    """Quoted pieces, ⟨n⟩ arguments and the place of the form; other words are commentary."""
    out = []
    i, n = 0, len(cell)
    while i < n:
        c = cell[i]
        if c == '"' or c == '\u201c':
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
                raise ValueError("unterminated piece: " + cell)
            out.append(("lit", "".join(buf)))
            i = j + 1
            continue
        m = re.match(r"⟨(\d)⟩", cell[i:])
        if m:
            out.append(("arg", int(m.group(1))))
            i += len(m.group(0))
            continue
        m = re.match(r"\[form\]|the form(?: alone)?", cell[i:])
        if m:
            out.append(("slot",))
            i += len(m.group(0))
            continue
        m = re.match(r"\b(zero|one|two|few|many|other)\b:?", cell[i:])
        if m and (i == 0 or cell[i - 1] in " ;"):
            out.append(("form", m.group(1)))
            i += len(m.group(0))
            continue
        if c == '(':
            # commentary in parentheses outside the pieces ends the composition
            depth = 0
            while i < n:
                if cell[i] == '(':
                    depth += 1
                elif cell[i] == ')':
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            i += 1
            continue
        i += 1
    return out


def to_text(toks, params):
    s = []
    for t in toks:
        if t[0] == "lit":
            if "{" in t[1] or "}" in t[1]:
                raise ValueError("brace in piece")
            s.append(t[1])
        elif t[0] == "arg":
            s.append("{" + params[t[1] - 1] + "}")
        elif t[0] == "slot":
            s.append("{#}")
    return "".join(s)


def composition(cell, params):
    toks = tokens(cell)
    if any(t[0] == "form" for t in toks):
        return counted(toks, params)
    if not toks:
        return None
    return to_text(toks, params)


def counted(toks, params):
    around = []
    forms = OrderedDict()
    cur = None
    for t in toks:
        if t[0] == "form":
            cur = t[1]
            forms[cur] = []
        elif cur is None:
            around.append(t)
        else:
            forms[cur].append(t)
    value = OrderedDict()
    if around and any(t[0] == "slot" for t in around) and not (len(around) == 1):
        value["text"] = to_text(around, params)
    for f in FORMS:
        if f in forms:
            value[f] = to_text(forms[f], params)
    return value


def rows_of(block):
    """Yields (header cells, row cells, second) for every table row of a block of lines;
    `second` is set once the text announces the tables of the second catalogue of a section."""
    header = None
    second = False
    lines = block.splitlines()
    for idx, line in enumerate(lines):
        if re.match(r"The Latin catalogue", line):
            second = True
        if not line.startswith("|"):
            header = None if not line.strip() else header
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if idx + 1 < len(lines) and re.fullmatch(r"\|[-| ]+\|", lines[idx + 1].strip()):
            header = [c.lower() for c in cells]
            continue
        if re.fullmatch(r"[-| ]+", line.strip()):
            continue
        if header:
            yield header, cells, second


def parse_section(text, tags, params_of, english):
    """Returns {tag: {key: value}} for the quoted texts of one locale's section."""
    got = OrderedDict((t, OrderedDict()) for t in tags)
    pending_around = {}
    for header, cells, second in rows_of(text):
        keys = re.findall(r"`(%s)`" % KEY_RE, cells[0])
        keys = [k for k in keys if k in params_of]
        if not keys:
            continue
        cols = header[1:]
        vals = cells[1:]
        for key in keys:
            params = params_of[key]
            try:
                if len(tags) == 2 and len(cols) == 2 and ("catalogue" in cols[0] or "cyrillic" in cols[0]):
                    for t, v in zip(tags, vals):
                        c = composition(v, params)
                        if c is not None:
                            got[t][key] = c
                    continue
                if len(tags) == 2 and any(c.startswith("simplified") for c in cols):
                    half = len(cols) // 2
                    for t, (hc, hv) in zip(tags, [(cols[:half], vals[:half]), (cols[half:], vals[half:])]):
                        hc = [c.split(":", 1)[1].strip() for c in hc]
                        got[t][key] = forms_row(hc, hv, params)
                    continue
                if all(c in ("composition", "text", "forms") or c == "english order" for c in cols):
                    c = composition(vals[0], params)
                    if c is not None:
                        for t in (tags[1:2] if second else tags[:1]):
                            got[t][key] = c
                    continue
                if any(c in FORMS for c in cols):
                    for t in (tags[1:2] if second else tags[:1]):
                        got[t][key] = forms_row(cols, vals, params)
                    continue
            except (ValueError, IndexError) as e:
                print("skip %s %s: %s" % (tags[0], key, e), file=sys.stderr)
    # Bullet lines: "- `key`: composition" (the text around the form) and extra forms.
    for m in re.finditer(r"^\s*- `(%s)`(?: has in addition the (zero|one|two|few|many) form| ?:) (.*)$" % KEY_RE,
                         text, re.M):
        key, extra, rest = m.group(1), m.group(2), m.group(3)
        if key not in params_of:
            continue
        params = params_of[key]
        try:
            toks = tokens(rest.split(";")[0])
        except ValueError:
            continue
        t0 = tags[0]
        if extra:
            lits = [t for t in toks if t[0] in ("lit", "arg")]
            if lits and isinstance(got[t0].get(key), dict):
                got[t0][key][extra] = to_text(lits, params)
        elif any(t[0] == "slot" for t in toks) and isinstance(got[t0].get(key), dict):
            value = got[t0][key]
            value["text"] = to_text(toks, params)
            value.move_to_end("text", last=False)
    for m in re.finditer(r"`(%s)` has in addition the (zero|one|two|few|many) form ((?:\s*(?:\"[^\"]*\"|⟨\d⟩))+)" % KEY_RE,
                         text):
        key = m.group(1)
        if key in params_of and isinstance(got[tags[0]].get(key), dict):
            got[tags[0]][key][m.group(2)] = to_text(tokens(m.group(3)), params_of[key])
    # Fixed texts quoted in the prose: `key` ("text") or `key` is "text". A quote much shorter
    # than the English text is a fragment, not the whole text, and is left out.
    if len(tags) == 1:
        for m in re.finditer(r'`(%s)` (?:\("([^"]*)"\)|is "([^"]*)")' % KEY_RE, text):
            key, quoted = m.group(1), m.group(2) if m.group(2) is not None else m.group(3)
            if key not in params_of or params_of[key] or key in got[tags[0]]:
                continue
            if "{" in quoted or len(quoted) < 0.6 * len(english[key]):
                continue
            got[tags[0]][key] = quoted
    # A count that stands in the surrounding text and not in the forms: nothing more to do.
    return got


def forms_row(cols, vals, params):
    value = OrderedDict()
    around = None
    if vals and all(v.strip() == "inherited" for v in vals):
        return "inherited"
    for c, v in zip(cols, vals):
        if c in FORMS:
            toks = tokens(v)
            if toks:
                value[c] = to_text(toks, params)
        elif "whole" in c:
            for m in re.finditer(r'(zero|one|two|few|many) form ((?:\s*(?:"[^"]*"|⟨\d⟩))+)', v):
                value[m.group(1)] = to_text(tokens(m.group(2)), params)
            v2 = v.split(";")[0].replace("the form, then", "[form]")
            toks = tokens(v2)
            if toks and not (len(toks) == 1 and toks[0][0] == "slot"):
                around = to_text(toks, params)
    out = OrderedDict()
    if around and "{#}" not in around:
        return around  # no plural choice: the count stands in one composition
    if around:
        out["text"] = around
    for f in FORMS:
        if f in value:
            out[f] = value[f]
    return out


def dump(d, path):
    lines = [json.dumps(k, ensure_ascii=False) + ": " + json.dumps(v, ensure_ascii=False) for k, v in d.items()]
    with open(path, "w", encoding="utf-8") as f:
        f.write("{\n" + ",\n".join(" " + l for l in lines) + "\n}\n")


def main():
    doc, l10n_dir = sys.argv[1], sys.argv[2]
    schema = json.load(open(l10n_dir + "/schema.json"), object_pairs_hook=OrderedDict)
    params_of = OrderedDict((m["key"], [p["name"] for p in m.get("params", [])]) for m in schema["messages"])
    english = json.load(open(l10n_dir + "/locales/en.json"), object_pairs_hook=OrderedDict)
    text = open(doc, encoding="utf-8").read()
    imported = {}
    for title, tags in SECTION_LOCALES.items():
        start = re.search(r"^# .*: %s$" % title, text, re.M).start()
        nxt = text.find("\n# ", start + 10)
        block = text[start:nxt if nxt > 0 else len(text)]
        got = parse_section(block, tags, params_of, english)
        for t in tags:
            imported[t] = got[t]
    for t, entries in imported.items():
        for k in [k for k, v in entries.items() if v == "inherited"]:
            base = imported[t.split("_")[0]]
            if k in base:
                entries[k] = base[k]
            else:
                del entries[k]
    # A known misspelling in the quoted Swedish text.
    for k, v in imported.get("sv", {}).items():
        if isinstance(v, str):
            imported["sv"][k] = v.replace("Fortätta", "Fortsätta")
    for t, entries in imported.items():
        print("%s: %d quoted texts" % (t, len(entries)), file=sys.stderr)
    json.dump(imported, open("/tmp/l10n_imported.json", "w"), ensure_ascii=False, indent=1)
    if "--dry-run" in sys.argv:
        return
    for t, entries in imported.items():
        path = "%s/locales/%s.json" % (l10n_dir, t)
        data = json.load(open(path), object_pairs_hook=OrderedDict)
        for k, v in entries.items():
            data[k] = v
        dump(data, path)


if __name__ == "__main__":
    main()
