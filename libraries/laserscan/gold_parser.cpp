/*
 * Loads LALR grammar tables from a byte source and parses text with them, reporting the finished
 * tree to a handler. loadTables reads typed entries record by record, readRecord files them in
 * GoldTables, and tablesConsistent then checks the indices, so that ParseRun can follow them
 * without checks of its own. During a parse, run scans characters into tokens with the DFA and
 * passes the terminals to feed, which shifts and reduces on two stacks and stores tree nodes. Only
 * once the whole text is accepted does visit walk the tree and call the handler.
 */
#include "libraries/laserscan/gold_parser.h"

#include "applications/core/base/out_of_memory.h"
#include "platform/wide_text.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace vm::laserscan {

namespace {

constexpr char16_t kTablesHeader[] = u"GOLD Parser Tables/v5.0";
constexpr std::size_t kMaximumTextUnits = 65535;
const char kSourceName[] = "tools/laserscanimport/parser";

// One typed value of a record. loadTables reuses its entries, so an 'E' or 'S' entry can still
// hold an older number; RecordCursor does not pass that one on.
struct Entry {
    char type = 0;
    std::uint16_t value = 0;
    std::u16string text;
};

bool readEntry(ByteSource& reader, Entry& entry)
{
    std::uint8_t type = 0;
    if (!reader.readByte(type))
        return false;
    entry.type = static_cast<char>(type);
    entry.text.clear();
    switch (type) {
    case 'E':
        return true;
    case 'b':
    case 'B': {
        std::uint8_t b = 0;
        if (!reader.readByte(b))
            return false;
        entry.value = b;
        return true;
    }
    case 'I':
        return reader.readUInt16(entry.value);
    case 'S':
        for (;;) {
            char16_t ch = 0;
            if (!reader.readChar16(ch))
                return false;
            if (ch == 0)
                return true;
            // A string ends at its zero unit, and the cap keeps a stream without one from growing
            // the text endlessly. 65535 units pass, one more fails.
            if (entry.text.size() >= kMaximumTextUnits)
                return false;
            entry.text.push_back(ch);
        }
    default:
        return false;
    }
}

// Walks the entries of one record, checking their types.
class RecordCursor {
public:
    explicit RecordCursor(const std::vector<Entry>& entries) : entries_(entries) {}
    bool integer(std::uint16_t& v) { return take('I', v); }
    bool byte(std::uint16_t& v) { return take('b', v); }
    bool boolean(std::uint16_t& v) { return take('B', v); }
    bool empty()
    {
        std::uint16_t ignored;
        return take('E', ignored);
    }
    bool text(std::u16string& out)
    {
        if (next_ >= entries_.size() || entries_[next_].type != 'S')
            return false;
        out = entries_[next_++].text;
        return true;
    }
    bool finished() const { return next_ == entries_.size(); }
    std::size_t remaining() const { return entries_.size() - next_; }

private:
    // Moves on only when the type matches, so a refused call leaves the cursor where it was.
    // Running past the last entry fails the same way.
    bool take(char type, std::uint16_t& v)
    {
        if (next_ >= entries_.size() || entries_[next_].type != type)
            return false;
        v = entries_[next_++].value;
        return true;
    }
    const std::vector<Entry>& entries_;
    std::size_t next_ = 0;
};

// Slots filled so far in each table. Until a 't' record has sized the tables they are empty, so a
// record that needs a slot is refused; at the end the counts must equal the sizes.
struct LoadState {
    bool counted = false;
    std::size_t sets = 0, symbols = 0, productions = 0, dfa = 0, lalr = 0;
};

// A character-set record: its index, plane and count, then the ranges.
bool readCharacterSet(GoldTables& t, LoadState& s, RecordCursor& c)
{
    std::uint16_t index = 0;
    std::uint16_t plane = 0, count = 0;
    if (!c.integer(index) || !c.integer(plane) || !c.integer(count) || !c.empty())
        return false;
    if (s.sets >= t.characterSets.size())
        return false;
    // Slots are filled in order of arrival; the index in the record is stored but does not choose
    // the slot.
    GoldCharacterSet& set = t.characterSets[s.sets++];
    set.index = index;
    set.plane = plane;
    set.ranges.clear();
    for (std::uint16_t i = 0; i < count; ++i) {
        GoldRange r{};
        if (!c.integer(r.start) || !c.integer(r.end))
            return false;
        set.ranges.push_back(r);
    }
    return c.finished();
}

// A DFA state record: its index, whether it accepts and what, then the edges.
bool readDfaState(GoldTables& t, LoadState& s, RecordCursor& c)
{
    if (s.dfa >= t.dfaStates.size())
        return false;
    GoldDfaState& d = t.dfaStates[s.dfa++];
    std::uint16_t accepting = 0;
    if (!c.integer(d.index) || !c.boolean(accepting) || !c.integer(d.acceptedSymbol) || !c.empty())
        return false;
    d.accepting = accepting != 0;
    d.edges.clear();
    // Edges come in groups of two integers and an empty entry. A record that ends inside a group
    // fails in the cursor, so the loop either uses up the entries exactly or refuses the record.
    while (c.remaining()) {
        GoldDfaEdge e{};
        if (!c.integer(e.characterSet) || !c.integer(e.target) || !c.empty())
            return false;
        d.edges.push_back(e);
    }
    return true;
}

// An LALR state record: its index, then the actions.
bool readLalrState(GoldTables& t, LoadState& s, RecordCursor& c)
{
    if (s.lalr >= t.lalrStates.size())
        return false;
    GoldLalrState& l = t.lalrStates[s.lalr++];
    if (!c.integer(l.index) || !c.empty())
        return false;
    l.actions.clear();
    while (c.remaining()) {
        GoldAction a{};
        if (!c.integer(a.symbol) || !c.integer(a.action) || !c.integer(a.target) || !c.empty())
            return false;
        l.actions.push_back(a);
    }
    return true;
}

bool readRecord(GoldTables& t, LoadState& s, const std::vector<Entry>& entries)
{
    RecordCursor c(entries);
    std::uint16_t kind = 0;
    if (!c.byte(kind))
        return false;
    switch (kind) {
    case 't': {
        // All six counts must be present, but only five size a table; the sixth is just read.
        // Being 16-bit numbers, they limit each table to 65535 slots. A second 't' record is
        // refused, since resizing would upset the slot counts.
        std::uint16_t n[6];
        for (auto& v : n)
            if (!c.integer(v))
                return false;
        if (!c.finished() || s.counted)
            return false;
        t.symbols.resize(n[0]);
        t.characterSets.resize(n[1]);
        t.productions.resize(n[2]);
        t.dfaStates.resize(n[3]);
        t.lalrStates.resize(n[4]);
        s.counted = true;
        return true;
    }
    case 'I':
        return c.integer(t.dfaInitial) && c.integer(t.lalrInitial) && c.finished();
    case 'p': {
        GoldProperty p;
        if (!c.integer(p.index) || !c.text(p.name) || !c.text(p.value) || !c.finished())
            return false;
        // The first eight properties are kept; later ones must still be well formed, but are
        // dropped.
        if (t.properties.size() < 8)
            t.properties.push_back(std::move(p));
        return true;
    }
    case 'c':
        return readCharacterSet(t, s, c);
    case 'S': {
        if (s.symbols >= t.symbols.size())
            return false;
        GoldSymbol& sym = t.symbols[s.symbols++];
        return c.integer(sym.index) && c.text(sym.name) && c.integer(sym.kind) && c.finished();
    }
    case 'R': {
        if (s.productions >= t.productions.size())
            return false;
        GoldProduction& p = t.productions[s.productions++];
        if (!c.integer(p.index) || !c.integer(p.head) || !c.empty())
            return false;
        p.body.clear();
        while (c.remaining()) {
            std::uint16_t sym = 0;
            if (!c.integer(sym))
                return false;
            p.body.push_back(sym);
        }
        return true;
    }
    case 'D':
        return readDfaState(t, s, c);
    case 'L':
        return readLalrState(t, s, c);
    default:
        std::fputs("unknown type\n", stderr);
        return false;
    }
}

// Every index the parse follows lies inside its table.
bool tablesConsistent(const GoldTables& t)
{
    // Symbols may not be empty, so that symbol 0, which run feeds at the end of the text, is a
    // real entry.
    if (t.dfaInitial >= t.dfaStates.size() || t.lalrInitial >= t.lalrStates.size() || t.symbols.empty())
        return false;
    for (const auto& p : t.productions) {
        if (p.head >= t.symbols.size())
            return false;
        for (auto b : p.body)
            if (b >= t.symbols.size())
                return false;
    }
    for (const auto& d : t.dfaStates) {
        if (d.accepting && d.acceptedSymbol >= t.symbols.size())
            return false;
        for (const auto& e : d.edges)
            if (e.characterSet >= t.characterSets.size() || e.target >= t.dfaStates.size())
                return false;
    }
    for (const auto& l : t.lalrStates)
        for (const auto& a : l.actions) {
            if (a.symbol >= t.symbols.size())
                return false;
            // What a target means depends on the action: a state for shift and goto, a production
            // for reduce. Other action codes pass here, as feed does not use their target.
            if ((a.action == kGoldShift || a.action == kGoldGoto) && a.target >= t.lalrStates.size())
                return false;
            if (a.action == kGoldReduce && a.target >= t.productions.size())
                return false;
        }
    return true;
}

bool loadTables(GoldTables& t, ByteSource& reader)
{
    // The 23 characters and their terminating zero make 24 units, so the comparison covers the
    // terminator too.
    char16_t header[24];
    for (auto& ch : header)
        if (!reader.readChar16(ch))
            return false;
    if (std::memcmp(header, kTablesHeader, sizeof header) != 0)
        return false;
    LoadState state;
    std::vector<Entry> entries;
    for (;;) {
        std::uint8_t mark = 0;
        // The stream may end only between records: here that ends the loop, while a shortfall
        // inside a record fails the load.
        if (!reader.readByte(mark))
            break;
        std::uint16_t count = 0;
        if (mark != 'M' || !reader.readUInt16(count) || count == 0)
            return false;
        entries.resize(count);
        for (auto& e : entries)
            if (!readEntry(reader, e))
                return false;
        if (!readRecord(t, state, entries))
            return false;
    }
    // Every announced slot must have been filled. The indices can be checked only now, because a
    // record may refer to one that comes later.
    return state.counted && state.sets == t.characterSets.size() && state.symbols == t.symbols.size() &&
           state.productions == t.productions.size() && state.dfa == t.dfaStates.size() &&
           state.lalr == t.lalrStates.size() && tablesConsistent(t);
}

// ------------------------------------------------------------------ parse

struct TreeNode {
    std::uint16_t symbol;
    bool reduction;
    std::uint32_t first; // token: start position; reduction: first child slot
    std::uint32_t count; // token: end position; reduction: number of children
    std::uint32_t line;
    std::uint32_t column;
};

// Good for one parse: run does not clear the stacks or the nodes when it starts. Tables and source
// are held by reference and must outlive it.
class ParseRun {
public:
    ParseRun(const GoldTables& t, GoldCharacterSource& source) : t_(t), source_(source) {}

    bool run(GoldParseHandler& handler);

private:
    enum class Fed { consumed, refused };
    Fed feed(std::uint32_t token);
    void error(int number) { std::fprintf(stderr, "parser error: %s, %d\n", kSourceName, number); }
    const GoldAction* findAction(std::uint16_t state, std::uint16_t symbol) const
    {
        for (const auto& a : t_.lalrStates[state].actions)
            if (a.symbol == symbol)
                return &a;
        return nullptr;
    }
    // The state's first edge whose character set holds ch.
    const GoldDfaEdge* findEdge(const GoldDfaState& state, char16_t ch) const
    {
        for (const auto& e : state.edges)
            if (t_.characterSets[e.characterSet].contains(ch))
                return &e;
        return nullptr;
    }
    bool visit(std::uint32_t root, GoldParseHandler& handler);

    const GoldTables& t_;
    GoldCharacterSource& source_;
    // Nodes are named by index and not by pointer, since the vectors grow during the parse. The
    // children of one reduction lie side by side in children_.
    std::vector<TreeNode> nodes_;
    std::vector<std::uint32_t> children_;
    // Starts with the initial state and otherwise grows and shrinks with stack_, so it is one
    // entry longer until an accept pops it.
    std::vector<std::uint16_t> states_;
    std::vector<std::uint32_t> stack_;
};

ParseRun::Fed ParseRun::feed(std::uint32_t token)
{
    // Copied, because the push_back in a reduction can move nodes_.
    const std::uint16_t symbol = nodes_[token].symbol;
    std::size_t reductions = 0;
    // One token can cause several reductions before it is shifted: each replaces the top of the
    // stacks, then the same symbol is looked up again.
    for (;;) {
        const std::uint16_t state = states_.back();
        const GoldAction* a = findAction(state, symbol);
        if (!a) {
            std::fputs("expecting one of the following tokens:", stderr);
            for (const auto& other : t_.lalrStates[state].actions)
                std::fprintf(stderr, " %s", utf16ToUtf8(t_.symbols[other.symbol].name).c_str());
            std::fputs("\n", stderr);
            return Fed::refused;
        }
        switch (a->action) {
        case kGoldShift:
            if (states_.size() >= kGoldStackDepth) {
                error(1852);
                return Fed::refused;
            }
            if (stack_.size() >= kGoldStackDepth) {
                error(1861);
                return Fed::refused;
            }
            states_.push_back(a->target);
            stack_.push_back(token);
            return Fed::consumed;
        case kGoldReduce: {
            // A production with an empty body or a single symbol does not shrink the stacks, so
            // tables can describe an endless chain of reductions; the limit ends it.
            if (++reductions > kGoldReductionsPerToken) {
                error(1960);
                return Fed::refused;
            }
            const GoldProduction& p = t_.productions[a->target];
            const std::uint32_t n = static_cast<std::uint32_t>(p.body.size());
            const std::uint32_t first = static_cast<std::uint32_t>(children_.size());
            children_.resize(children_.size() + n);
            // Popping yields the last child first, so the slots are filled from the back: for
            // three body symbols first + 2, first + 1, then first. An empty body pops nothing and
            // the new node has no children.
            for (std::uint32_t i = n; i-- > 0;) {
                // The initial state must stay at the bottom, because the goto lookup below needs a
                // state to start from.
                if (states_.size() <= 1) {
                    error(1882);
                    return Fed::refused;
                }
                if (stack_.empty()) {
                    error(1891);
                    return Fed::refused;
                }
                states_.pop_back();
                children_[first + i] = stack_.back();
                stack_.pop_back();
            }
            if (stack_.size() >= kGoldStackDepth) {
                error(1903);
                return Fed::refused;
            }
            nodes_.push_back(TreeNode{p.head, true, first, n, 0, 0});
            stack_.push_back(static_cast<std::uint32_t>(nodes_.size() - 1));
            // The state uncovered by the pops decides where the parse goes on after the head
            // symbol. Gotos lie in the same action list as shifts, so the kind is checked next.
            const GoldAction* g = findAction(states_.back(), p.head);
            if (!g) {
                error(1916);
                return Fed::refused;
            }
            if (g->action != kGoldGoto) {
                error(1923);
                return Fed::refused;
            }
            if (states_.size() >= kGoldStackDepth) {
                error(1852);
                return Fed::refused;
            }
            states_.push_back(g->target);
            continue;
        }
        case kGoldAccept:
            if (states_.empty()) {
                error(1946);
                return Fed::refused;
            }
            states_.pop_back();
            return Fed::consumed;
        default:
            error(1955);
            return Fed::refused;
        }
    }
}

bool ParseRun::run(GoldParseHandler& handler)
{
    states_.reserve(kGoldStackDepth);
    stack_.reserve(kGoldStackDepth);
    states_.push_back(t_.lalrInitial);
    std::uint16_t dfa = t_.dfaInitial;
    std::uint32_t position = 0, tokenStart = 0, line = 1, column = 1, tokenColumn = 1, tokenLine = 1;
    bool inComment = false;
    for (;;) {
        const char16_t ch = source_.at(position);
        if (ch == 0 && inComment) {
            std::fprintf(stderr, "scan error: comment not found at line %u, %u\n", line, tokenColumn);
            return false;
        }
        const GoldDfaState& state = t_.dfaStates[dfa];
        // Edges are followed as far as they go, and the state where they stop decides about the
        // token. A zero unit follows no edge, so outside a comment a token that runs up to the end
        // of the text is still finished before the loop ends.
        const GoldDfaEdge* edge = ch != 0 ? findEdge(state, ch) : nullptr;
        if (edge) {
            dfa = edge->target;
            if (position == UINT32_MAX)
                return false;
            ++position;
            if (ch == u'\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
            continue;
        }
        if (ch == 0 && dfa == t_.dfaInitial)
            break;
        if (state.accepting) {
            const std::uint16_t symbol = state.acceptedSymbol;
            switch (t_.symbols[symbol].kind) {
            case kGoldTerminal:
                // Comments are scanned with the same DFA so that their end mark is recognised;
                // terminals found inside are dropped. inComment is a flag and not a depth: the
                // first end mark closes the comment, however many starts came before it.
                if (!inComment) {
                    nodes_.push_back(TreeNode{symbol, false, tokenStart, position, line, tokenColumn});
                    if (feed(static_cast<std::uint32_t>(nodes_.size() - 1)) == Fed::refused)
                        return false;
                }
                break;
            case kGoldNoise:
                break;
            case kGoldEndOfInput:
                std::fputs("EOF SYMBOL", stderr);
                break;
            case kGoldCommentStart:
                inComment = true;
                break;
            case kGoldCommentEnd:
                inComment = false;
                break;
            case kGoldNonterminal:
                break;
            case kGoldError:
                return false;
            default:
                error(1753);
                return false;
            }
            tokenColumn = column;
            tokenLine = line;
            tokenStart = position;
            dfa = t_.dfaInitial;
            continue;
        }
        if (!inComment) {
            std::fprintf(stderr, "scan error: unknown token at line %u, %u\n", line, tokenColumn);
            return false;
        }
        // Inside a comment an unknown character is skipped; a partial token
        // is dropped by its first character and scanned again after it.
        if (dfa != t_.dfaInitial) {
            // Position, line and column go back together, otherwise line breaks in the abandoned
            // part would be counted twice. A token begun at 40 that got stuck at 43 makes the scan
            // resume at 41.
            position = tokenStart;
            line = tokenLine;
            column = tokenColumn;
            dfa = t_.dfaInitial;
        }
        // Read again rather than taken from ch, since position may just have moved back.
        if (source_.at(position) == u'\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        ++position;
        tokenStart = position;
        tokenColumn = column;
        tokenLine = line;
    }
    nodes_.push_back(TreeNode{0, false, tokenStart, position, line, tokenColumn});
    // An accept pops its state, so a completed parse leaves the initial state on top of states_
    // and the root node on top of stack_.
    if (feed(static_cast<std::uint32_t>(nodes_.size() - 1)) == Fed::refused || states_.empty() ||
        states_.back() != t_.lalrInitial || stack_.empty())
        return false;
    return visit(stack_.back(), handler);
}

// Walks with its own stack of frames, so a deeply nested tree does not use up the call stack. A
// node A over a token b and a node C over d is reported as A entered, b, C entered, d, C left, A
// left.
bool ParseRun::visit(std::uint32_t root, GoldParseHandler& handler)
{
    struct Frame {
        std::uint32_t node;
        std::uint32_t next; // children visited
        std::uint16_t parent;
        bool entered;
    };
    std::vector<Frame> frames;
    std::u16string text;
    frames.push_back(Frame{root, 0, kGoldNoParent, false});
    while (!frames.empty()) {
        Frame& f = frames.back();
        const TreeNode& n = nodes_[f.node];
        if (!n.reduction) {
            // Tokens keep only their positions, so the text is fetched again and the source must
            // still give the same characters. The handler's view is valid during the call only, as
            // this buffer is reused.
            text.clear();
            for (std::uint32_t p = n.first; p < n.count; ++p)
                text.push_back(source_.at(p));
            const std::uint16_t parent = f.parent;
            frames.pop_back();
            if (!handler.terminal(n.symbol, parent, text, n.line, n.column))
                return false;
            continue;
        }
        if (!f.entered) {
            f.entered = true;
            if (!handler.nonterminal(n.symbol, f.parent, true))
                return false;
        }
        if (f.next < n.count) {
            // The child is read and f.next advanced before push_back, which may move the frames
            // and leave f dangling.
            const std::uint32_t child = children_[n.first + f.next++];
            frames.push_back(Frame{child, 0, n.symbol, false});
            continue;
        }
        const std::uint16_t parent = f.parent;
        frames.pop_back();
        if (!handler.nonterminal(n.symbol, parent, false))
            return false;
    }
    return true;
}

} // namespace

bool GoldCharacterSet::contains(std::uint16_t ch) const
{
    // Both ends belong to a range, so equal ends hold one character; a set without ranges holds
    // none.
    for (const auto& r : ranges)
        if (ch >= r.start && ch <= r.end)
            return true;
    return false;
}

std::uint16_t GoldParser::symbolIndex(std::u16string_view name) const
{
    for (std::size_t i = 0; i < tables_.symbols.size(); ++i)
        if (tables_.symbols[i].name == name)
            return static_cast<std::uint16_t>(i);
    // A loaded table has at most 65535 symbols, so the highest index is 65534 and this value
    // cannot be mistaken for one.
    return 0xFFFF;
}

bool loadGoldTables(GoldParser& parser, ByteSource& reader)
{
    // Loading has to start from empty tables, since properties are appended and LoadState counts
    // the slots from zero.
    parser.tables_ = GoldTables{};
    bool loaded = false;
    const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
        loaded = loadTables(parser.tables_, reader);
        return S_OK;
    });
    if (FAILED(hr) || !loaded) {
        // A failed load leaves empty tables instead of partly filled ones; runGoldParse relies on
        // this and tests only for emptiness.
        parser.tables_ = GoldTables{};
        return false;
    }
    return true;
}

std::unique_ptr<GoldParser> createGoldParser(ByteSource& reader)
{
    std::unique_ptr<GoldParser> parser(new (std::nothrow) GoldParser());
    if (!parser || !loadGoldTables(*parser, reader))
        return nullptr;
    return parser;
}

bool runGoldParse(const GoldParser& parser, GoldCharacterSource& source, GoldParseHandler& handler)
{
    const GoldTables& t = parser.tables();
    if (t.dfaStates.empty() || t.lalrStates.empty())
        return false;
    bool accepted = false;
    const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
        // Each call gets its own run, so one parser can serve parse after parse; its tables are
        // only read.
        ParseRun run(t, source);
        accepted = run.run(handler);
        return S_OK;
    });
    return SUCCEEDED(hr) && accepted;
}

} // namespace vm::laserscan
