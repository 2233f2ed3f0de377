#!/usr/bin/env python3
"""Grammar tables of the laser-scan import's XML reader.

Builds the LALR(1) parser states and the scanner DFA of the XML grammar
below and writes them in the "GOLD Parser Tables/v5.0" record layout that
`loadGoldTables` reads. The scanner works on 16-bit units; the E57 reader
feeds it the bytes of the XML section sign-extended, so the units
0xFF80-0xFFFF (the bytes of UTF-8 sequences) belong to the name, text,
CDATA, comment and processing-instruction classes.

    make_grammar_tables.py --write OUT.inc      writes the C++ byte array
    make_grammar_tables.py --check OUT.inc      exit 1 unless OUT.inc is current
    make_grammar_tables.py --binary OUT.bin     writes the raw tables
"""
import sys

MAX = 0xFFFF


# ---------------------------------------------------------------- char sets
def cs(*items):
    """A set of 16-bit units as sorted disjoint inclusive ranges."""
    ranges = []
    for it in items:
        if isinstance(it, str):
            for ch in it:
                ranges.append((ord(ch), ord(ch)))
        else:
            ranges.append(it)
    return norm(ranges)


def norm(ranges):
    ranges = sorted(ranges)
    out = []
    for a, b in ranges:
        if out and a <= out[-1][1] + 1:
            out[-1] = (out[-1][0], max(out[-1][1], b))
        else:
            out.append((a, b))
    return tuple(out)


def minus(a, b):
    out = []
    for lo, hi in a:
        cur = lo
        for blo, bhi in b:
            if bhi < cur or blo > hi:
                continue
            if blo > cur:
                out.append((cur, blo - 1))
            cur = max(cur, bhi + 1)
        if cur <= hi:
            out.append((cur, hi))
    return norm(out)


def union(*sets):
    return norm([r for s in sets for r in s])


ANY = ((1, MAX),)
WS = cs("\t\n\r ")
NAME_START = cs("_:", (ord("A"), ord("Z")), (ord("a"), ord("z")), (0xC0, 0xD6), (0xD8, 0xF6), (0xF8, 0x2FF),
                (0x370, 0x37D), (0x37F, 0x1FFF), (0x200C, 0x200D), (0x2070, 0x218F), (0x2C00, 0x2FEF),
                (0x3001, 0xD7FF), (0xF900, 0xFDCF), (0xFDF0, 0xFFFF))
NAME_CHAR = union(NAME_START, cs("-.", (ord("0"), ord("9")), (0xB7, 0xB7), (0x300, 0x36F), (0x203F, 0x2040)))
NON_NAME_START = minus(((0x21, MAX),), union(cs("\"'<>&="), NAME_START))
NON_NAME_CHAR = union(NON_NAME_START, cs("="))
DIGIT = cs((ord("0"), ord("9")))
HEX = cs((ord("0"), ord("9")), (ord("a"), ord("f")), (ord("A"), ord("F")))


# ------------------------------------------------------------ regular terms
# A term is ('set', ranges) | ('cat', [terms]) | ('alt', [terms]) | ('star', term)
def lit(text):
    return ("cat", [("set", cs(ch)) for ch in text])


def S(ranges):
    return ("set", ranges)


def cat(*t):
    return ("cat", list(t))


def alt(*t):
    return ("alt", list(t))


def star(t):
    return ("star", t)


def plus(t):
    return cat(t, star(t))


def opt(t):
    return alt(t, cat())


def until(close):
    """Any text without `close` ("]]>", "-->", "?>": a run of one character
    and a last one), then `close`."""
    first = close[0]
    run = len(close) - 1
    last = close[-1]
    assert close == first * run + last
    f = S(cs(first))
    items = [S(minus(ANY, cs(first)))]
    for k in range(1, run):  # shorter runs of the first character, then another one
        items.append(cat(*([f] * k), S(minus(ANY, cs(first)))))
    items.append(cat(*([f] * run), star(f), S(minus(ANY, cs(first + last)))))
    return cat(star(alt(*items)), *([f] * run), star(f), S(cs(last)))


TERMINALS = [
    # name, term (in priority order for equal matches)
    ("S", plus(S(WS))),
    ("Name", cat(S(NAME_START), star(S(NAME_CHAR)))),
    ("NonName", cat(S(union(NON_NAME_START, cs("/"))), star(S(union(NON_NAME_CHAR, cs("/")))))),
    ("=", lit("=")),
    ("EntityRef", cat(lit("&"), S(NAME_START), star(S(NAME_CHAR)), lit(";"))),
    ("CharRef", cat(lit("&#"), alt(plus(S(DIGIT)), cat(lit("x"), plus(S(HEX)))), lit(";"))),
    ("CData", cat(lit("<![CDATA["), until("]]>"))),
    ("Remark", cat(lit("<!--"), until("-->"))),
    ("PI", cat(lit("<?"), S(NAME_START), star(S(NAME_CHAR)), until("?>"))),
    ("Doctype", cat(lit("<!DOCTYPE"), star(S(minus(ANY, cs(">[")))),
                    opt(cat(lit("["), star(S(minus(ANY, cs("]")))), lit("]"), star(S(minus(ANY, cs(">")))))),
                    lit(">"))),
    ("<", lit("<")),
    ("</", lit("</")),
    (">", lit(">")),
    ("/>", lit("/>")),
    ('"', lit('"')),
    ("'", lit("'")),
]
TERMINAL_NAMES = [t[0] for t in TERMINALS]

CONTENT_ITEMS = ["Name", "NonName", "=", "EntityRef", "CharRef", "Remark", "CData", "PI", "S", "Element",
                 ">", '"', "'"]
VALUE_ITEMS = ["Name", "NonName", "=", ">", "/>", "EntityRef", "CharRef", "S"]

PRODUCTIONS = [
    ("Document", ["Prolog", "Element", "Misc"]),
    ("Prolog", ["PI", "SOpt", "Doctype", "Misc"]),
    ("Prolog", ["SOpt", "Doctype", "Misc"]),
    ("Prolog", ["Misc"]),
    ("Misc", ["Remark", "Misc"]),
    ("Misc", ["PI", "Misc"]),
    ("Misc", ["S", "Misc"]),
    ("Misc", []),
] + [("Content", ["Content", item]) for item in CONTENT_ITEMS] + [
    ("Content", []),
    ("Element", ["ElementStart", "Content", "ElementEnd"]),
    ("Element", ["ElementEmpty"]),
    ("ElementEmpty", ["<", "Name", "AttributeList", "/>"]),
    ("ElementStart", ["<", "Name", "AttributeList", ">"]),
    ("ElementEnd", ["</", "Name", ">"]),
    ("AttributeList", ["S", "Attribute", "AttributeList"]),
    ("AttributeList", ["SOpt"]),
    ("Attribute", ["Name", "SOpt", "=", "SOpt", "QuotedValue"]),
    ("QuotedValue", ['"', "QuotValue", '"']),
    ("QuotedValue", ["'", "AposValue", "'"]),
] + [("AposValue", ["AposValue", item]) for item in VALUE_ITEMS + ['"']] + [
    ("AposValue", []),
] + [("QuotValue", ["QuotValue", item]) for item in VALUE_ITEMS + ["'"]] + [
    ("QuotValue", []),
    ("SOpt", ["S"]),
    ("SOpt", []),
]
NONTERMINALS = []
for head, _ in PRODUCTIONS:
    if head not in NONTERMINALS:
        NONTERMINALS.append(head)

PROPERTIES = [
    ("Name", "eXtensible Markup Language"),
    ("Version", "1.0"),
    ("Author", "Veldmark"),
    ("About", "XML 1.0 documents read one byte per character"),
    ("Character Set", "Unicode"),
    ("Character Mapping", "None"),
    ("Generated By", "make_grammar_tables.py"),
    ("Generated Date", ""),
]


# --------------------------------------------------------------- NFA to DFA
class Nfa:
    def __init__(self):
        self.edges = []  # per state: list of (ranges or None for epsilon, target)
        self.accept = {}

    def new(self):
        self.edges.append([])
        return len(self.edges) - 1

    def build(self, term, start):
        kind = term[0]
        if kind == "set":
            end = self.new()
            self.edges[start].append((term[1], end))
            return end
        if kind == "cat":
            cur = start
            for t in term[1]:
                cur = self.build(t, cur)
            return cur
        if kind == "alt":
            end = self.new()
            for t in term[1]:
                s = self.new()
                self.edges[start].append((None, s))
                e = self.build(t, s)
                self.edges[e].append((None, end))
            return end
        if kind == "star":
            loop = self.new()
            self.edges[start].append((None, loop))
            e = self.build(term[1], loop)
            self.edges[e].append((None, loop))
            return loop
        raise ValueError(kind)


def build_dfa():
    nfa = Nfa()
    start = nfa.new()
    for priority, (name, term) in enumerate(TERMINALS):
        s = nfa.new()
        nfa.edges[start].append((None, s))
        e = nfa.build(term, s)
        nfa.accept[e] = priority

    def closure(states):
        stack = list(states)
        seen = set(states)
        while stack:
            s = stack.pop()
            for ranges, t in nfa.edges[s]:
                if ranges is None and t not in seen:
                    seen.add(t)
                    stack.append(t)
        return frozenset(seen)

    first = closure([start])
    dstates = [first]
    index = {first: 0}
    transitions = []
    i = 0
    while i < len(dstates):
        cur = dstates[i]
        # split points of every outgoing range
        moves = [(ranges, t) for s in cur for ranges, t in nfa.edges[s] if ranges is not None]
        cuts = set()
        for ranges, _ in moves:
            for a, b in ranges:
                cuts.add(a)
                cuts.add(b + 1)
        cuts = sorted(cuts)
        pieces = []  # (lo, hi, target set)
        for lo, nxt in zip(cuts, cuts[1:]):
            hi = nxt - 1
            targets = set()
            for ranges, t in moves:
                for a, b in ranges:
                    if a <= lo and hi <= b:
                        targets.add(t)
                        break
            if targets:
                pieces.append((lo, hi, closure(targets)))
        by_target = {}
        order = []
        for lo, hi, tset in pieces:
            if tset not in by_target:
                by_target[tset] = []
                order.append(tset)
            by_target[tset].append((lo, hi))
        edges = []
        for tset in order:
            if tset not in index:
                index[tset] = len(dstates)
                dstates.append(tset)
            edges.append((norm(by_target[tset]), index[tset]))
        transitions.append(edges)
        i += 1
    accepting = []
    for d in dstates:
        prios = [nfa.accept[s] for s in d if s in nfa.accept]
        accepting.append(min(prios) if prios else None)
    return transitions, accepting


# --------------------------------------------------------------- LALR(1)
def build_lalr(symbols, prods, start_symbol):
    """The LR(0) automaton of the grammar augmented by S' -> start, with
    LALR(1) lookaheads spread over its kernels until nothing changes."""
    terminals = set(TERMINAL_NAMES) | {"EOF"}
    aug = [("S'", [start_symbol])] + prods
    nullable = set()
    first = {t: {t} for t in terminals}
    for n in NONTERMINALS + ["S'"]:
        first[n] = set()
    changed = True
    while changed:
        changed = False
        for head, body in aug:
            if head not in nullable and all(b in nullable for b in body):
                nullable.add(head)
                changed = True
            for b in body:
                before = len(first[head])
                first[head] |= first[b]
                changed |= len(first[head]) != before
                if b not in nullable:
                    break

    def first_seq(seq, la):
        out = set()
        for s in seq:
            out |= first[s]
            if s not in nullable:
                return out
        out.add(la)
        return out

    by_head = {}
    for i, (h, _) in enumerate(aug):
        by_head.setdefault(h, []).append(i)

    def closure(items):
        items = set(items)
        stack = list(items)
        while stack:
            p, dot, la = stack.pop()
            body = aug[p][1]
            if dot < len(body) and body[dot] in by_head:
                for la2 in first_seq(body[dot + 1:], la):
                    for q in by_head[body[dot]]:
                        it = (q, 0, la2)
                        if it not in items:
                            items.add(it)
                            stack.append(it)
        return items

    def closure0(kernel):
        return {(p, d) for p, d, _ in closure({(p, d, "EOF") for p, d in kernel})}

    # LR(0) states by their kernels, successors in symbol order
    kernels = [frozenset([(0, 0)])]
    index = {kernels[0]: 0}
    gotos = []
    i = 0
    while i < len(kernels):
        items = closure0(kernels[i])
        nexts = {}
        for p, d in items:
            body = aug[p][1]
            if d < len(body):
                nexts.setdefault(body[d], set()).add((p, d + 1))
        g = {}
        for x in sorted(nexts, key=lambda s: symbols[s]):
            k = frozenset(nexts[x])
            if k not in index:
                index[k] = len(kernels)
                kernels.append(k)
            g[x] = index[k]
        gotos.append(g)
        i += 1

    look = [set() for _ in kernels]
    look[0].add((0, 0, "EOF"))
    changed = True
    while changed:
        changed = False
        for s in range(len(kernels)):
            for p, d, la in closure(look[s]):
                body = aug[p][1]
                if d < len(body):
                    t = gotos[s][body[d]]
                    it = (p, d + 1, la)
                    if it not in look[t]:
                        look[t].add(it)
                        changed = True
    states = [closure(look[s]) for s in range(len(kernels))]
    return states, gotos, aug


def lalr_actions(symbols, states, gotos, aug):
    tables = []
    for i, st in enumerate(states):
        actions = {}

        def put(sym, act, tgt):
            key = symbols[sym]
            if key in actions and actions[key] != (act, tgt):
                raise SystemExit("conflict in state %d on %s: %s / %s" % (i, sym, actions[key], (act, tgt)))
            actions[key] = (act, tgt)

        for x, j in gotos[i].items():
            put(x, 3 if x in NONTERMINALS else 1, j)
        for p, d, la in st:
            if d == len(aug[p][1]):
                if p == 0:
                    put("EOF", 4, 0)
                else:
                    put(la, 2, p - 1)
        tables.append(sorted(actions.items()))
    return tables


# --------------------------------------------------------------- writing
def u16(v):
    return bytes([v & 0xFF, (v >> 8) & 0xFF])


def text(s):
    return b"".join(u16(ord(c)) for c in s) + u16(0)


class Records:
    def __init__(self):
        self.out = bytearray(text("GOLD Parser Tables/v5.0"))

    def record(self, kind, *entries):
        items = [("b", kind)] + list(entries)
        self.out += b"M" + u16(len(items))
        for t, v in items:
            self.out += t.encode()
            if t == "E":
                pass
            elif t in "bB":
                self.out += bytes([ord(v) if isinstance(v, str) else v])
            elif t == "I":
                self.out += u16(v)
            elif t == "S":
                self.out += text(v)


def make_tables():
    names = ["EOF", "Error"] + TERMINAL_NAMES + NONTERMINALS
    symbols = {n: i for i, n in enumerate(names)}
    kinds = [3, 7] + [1] * len(TERMINAL_NAMES) + [0] * len(NONTERMINALS)
    states, gotos, aug = build_lalr(symbols, PRODUCTIONS, "Document")
    lalr = lalr_actions(symbols, states, gotos, aug)
    dfa, accepting = build_dfa()

    charsets = []
    charset_index = {}
    dfa_edges = []
    for edges in dfa:
        row = []
        for ranges, target in edges:
            if ranges not in charset_index:
                charset_index[ranges] = len(charsets)
                charsets.append(ranges)
            row.append((charset_index[ranges], target))
        dfa_edges.append(row)

    r = Records()
    for i, (k, v) in enumerate(PROPERTIES):
        r.record("p", ("I", i), ("S", k), ("S", v))
    r.record("t", ("I", len(names)), ("I", len(charsets)), ("I", len(PRODUCTIONS)), ("I", len(dfa)),
             ("I", len(lalr)), ("I", 0))
    r.record("I", ("I", 0), ("I", 0))
    for i, ranges in enumerate(charsets):
        entries = [("I", i), ("I", 0), ("I", len(ranges)), ("E", None)]
        for a, b in ranges:
            entries += [("I", a), ("I", b)]
        r.record("c", *entries)
    for i, n in enumerate(names):
        r.record("S", ("I", i), ("S", n), ("I", kinds[i]))
    for i, (head, body) in enumerate(PRODUCTIONS):
        r.record("R", ("I", i), ("I", symbols[head]), ("E", None), *[("I", symbols[b]) for b in body])
    for i, row in enumerate(dfa_edges):
        acc = accepting[i]
        entries = [("I", i), ("B", 1 if acc is not None else 0),
                   ("I", symbols[TERMINAL_NAMES[acc]] if acc is not None else 0), ("E", None)]
        for setno, target in row:
            entries += [("I", setno), ("I", target), ("E", None)]
        r.record("D", *entries)
    for i, actions in enumerate(lalr):
        entries = [("I", i), ("E", None)]
        for sym, (act, tgt) in actions:
            entries += [("I", sym), ("I", act), ("I", tgt), ("E", None)]
        r.record("L", *entries)
    return bytes(r.out)


def as_include(data):
    lines = ["// Generated by libraries/laserscan/grammar/make_grammar_tables.py; do not edit.",
             "// %d bytes." % len(data)]
    for i in range(0, len(data), 20):
        lines.append(" ".join("0x%02X," % b for b in data[i:i + 20]))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 3 or argv[1] not in ("--write", "--check", "--binary"):
        print(__doc__, file=sys.stderr)
        return 2
    data = make_tables()
    if argv[1] == "--binary":
        with open(argv[2], "wb") as f:
            f.write(data)
        return 0
    inc = as_include(data)
    if argv[1] == "--write":
        with open(argv[2], "w") as f:
            f.write(inc)
        return 0
    with open(argv[2]) as f:
        current = f.read()
    if current != inc:
        print("%s is not what the generator writes; run it with --write" % argv[2], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
