/*
 * Parses the words of script steps and checks their form. Small parsers turn a word, or a step's
 * arguments, into a number, target, button, key or larger structure; the check functions call
 * them, drop the values and return an empty string when the words fit, else the reason.
 * checkScript finds each step in a table and calls its check through one common signature, which
 * is why many checks leave the gallery flag unnamed. Whether a named control, row or file exists
 * is not tested here.
 */
#include "tools/vmwin/step_words.h"

#include "applications/app/batch/command_line_check.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cctype>

namespace vm::vmwin {

namespace {

// Well inside 32 bits, so the later casts of coordinates to std::int32_t lose nothing.
constexpr std::int64_t kMaxCoordinate = 1000000;
// Panes run from 0 to 12. parseView, checkCamera, checkDumpView and checkShowOrtho write the 12
// out themselves, so a new limit has to go there too.
constexpr int kLastPane = 12;

// Ignores the case of the text but not of the prefix, which must be given in lower case. `rest` is
// the length to skip and is set only on a match.
bool startsWith(const std::string& text, const char* prefix, std::size_t& rest)
{
    const std::string p(prefix);
    if (text.size() < p.size())
        return false;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != p[i])
            return false;
    rest = p.size();
    return true;
}

bool isNumber(const std::string& word)
{
    std::int64_t ignored = 0;
    return parseInteger(word, -kMaxCoordinate, kMaxCoordinate, ignored);
}

bool isTargetWord(const std::string& word)
{
    TargetWord ignored;
    return parseTarget(word, ignored);
}

std::string usage(const char* text) { return std::string("usage: ") + text; }

} // namespace

// Takes an optional sign and decimal digits, nothing else: "-0042" gives -42, while "", "+" and "4
// " fail. `out` is written only on success, so a caller's default survives a failure.
bool parseInteger(const std::string& word, std::int64_t low, std::int64_t high, std::int64_t& out)
{
    std::size_t i = 0;
    bool negative = false;
    // The increment steps over either sign; only '-' makes the value negative.
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        negative = word[i++] == '-';
    // Twelve digits at most, leading zeros included, keep the value below 10^12, so the sum cannot
    // overflow 64 bits before the range test.
    if (i == word.size() || word.size() - i > 12)
        return false;
    std::int64_t value = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9')
            return false;
        value = value * 10 + (word[i] - '0');
    }
    value = negative ? -value : value;
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

// "main" is the window, "@ok" the control named ok, and "3" pane 3. A bare "@" and "13" are
// refused, and `out` is then left alone.
bool parseTarget(const std::string& word, TargetWord& out)
{
    if (word == "main") {
        out = TargetWord{};
        return true;
    }
    if (word.size() > 1 && word[0] == '@') {
        out = TargetWord{TargetWord::Kind::Named, 0, word.substr(1)};
        return true;
    }
    std::int64_t pane = 0;
    // parseInteger would accept "+3" and "-0", so signed words are turned away first.
    if (!word.empty() && word[0] != '-' && word[0] != '+' && parseInteger(word, 0, kLastPane, pane)) {
        out = TargetWord{TargetWord::Kind::Pane, static_cast<int>(pane), {}};
        return true;
    }
    return false;
}

// Reads a button with any modifiers after it, such as "left+ctrl". "+shift" means no button with
// SHIFT held; an empty word, or a trailing '+' as in "left+", is refused.
bool parseButton(const std::string& word, ButtonWord& out)
{
    ButtonWord result;
    std::size_t at = 0;
    const std::size_t plus = word.find('+');
    // Without a '+' the position is npos, and substr then takes the whole word.
    const std::string first = word.substr(0, plus);
    if (first == "left")
        result.button = MouseButtonWord::Left;
    else if (first == "right")
        result.button = MouseButtonWord::Right;
    else if (first == "middle")
        result.button = MouseButtonWord::Middle;
    else if (first.empty() && plus == 0)
        result.button = MouseButtonWord::None;
    else
        return false;
    at = plus;
    // `at` is the '+' before the modifier being read. In "left+ctrl+shift" it is 4, `next` is 9
    // and the part is "ctrl"; then `at` is 9, `next` is npos, the rest is "shift" and the loop
    // ends.
    while (at != std::string::npos) {
        const std::size_t next = word.find('+', at + 1);
        const std::string modifier = word.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (modifier == "shift")
            result.shift = true;
        else if (modifier == "ctrl")
            result.ctrl = true;
        else if (modifier == "alt")
            result.alt = true;
        else
            return false;
        at = next;
    }
    out = result;
    return true;
}

// "none" clears the modifiers; otherwise the word must begin with '+', as in "+shift+alt", so a
// word naming a button is refused.
bool parseHeldModifiers(const std::string& word, ButtonWord& out)
{
    if (word == "none") {
        out = ButtonWord{MouseButtonWord::None, false, false, false};
        return true;
    }
    ButtonWord held;
    if (word.empty() || word[0] != '+' || !parseButton(word, held) || held.button != MouseButtonWord::None)
        return false;
    out = held;
    return true;
}

// Strips modifier prefixes in any order and any case, then takes what is left as the key's name:
// "Ctrl+num+5" gives ctrl, keypad and "5". "ctrl+" fails for want of a name. Whether such a key
// exists is not decided here.
bool parseKey(const std::string& word, KeyWord& out)
{
    KeyWord result;
    std::size_t at = 0;
    for (;;) {
        std::size_t skip = 0;
        const std::string rest = word.substr(at);
        if (startsWith(rest, "ctrl+", skip))
            result.ctrl = true;
        else if (startsWith(rest, "shift+", skip))
            result.shift = true;
        else if (startsWith(rest, "alt+", skip))
            result.alt = true;
        else if (startsWith(rest, "num+", skip))
            result.keypad = true;
        else
            break;
        at += skip;
    }
    result.name = word.substr(at);
    if (result.name.empty())
        return false;
    // This also refuses a misspelt prefix, since the '+' after it stays in the name.
    for (char c : result.name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    out = result;
    return true;
}

// "6+remember" gives code 6 with remember set. Any other text after the first '+' is refused, so
// "+6" fails although parseInteger alone would take it.
bool parseAnswer(const std::string& word, AnswerWord& out)
{
    std::string number = word;
    bool remember = false;
    const std::size_t plus = word.find('+');
    if (plus != std::string::npos) {
        if (word.substr(plus) != "+remember")
            return false;
        number = word.substr(0, plus);
        remember = true;
    }
    std::int64_t code = 0;
    if (!parseInteger(number, 0, 0x7FFFFFFF, code))
        return false;
    out = AnswerWord{static_cast<std::int32_t>(code), remember};
    return true;
}

// The reason is set to the usage line at once, so each early return carries it; the two successful
// ends clear it.
bool parseFiles(const std::vector<std::string>& args, FilesWords& out, std::string& reason)
{
    reason = usage("files DIR [NAME...] [--check 0|1] [--type N] | files cancel");
    FilesWords result;
    if (args.empty())
        return false;
    // Means cancelling only when it stands alone; in "files cancel a.txt" it is the folder's name.
    if (args.size() == 1 && args[0] == "cancel") {
        result.cancel = true;
        out = result;
        reason.clear();
        return true;
    }
    result.folder = args[0];
    // Keeps an option put in front of the folder from being taken for the folder.
    if (result.folder.empty() || result.folder.rfind("--", 0) == 0)
        return false;
    // Options may stand between names: "files /d a.txt --type 2 b.txt" gives two names and type 2.
    // A repeated option keeps its last value.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::int64_t value = 0;
        if (args[i] == "--check") {
            // The test for a following word has to come first, as the value is read from the next
            // index.
            if (i + 1 == args.size() || !parseInteger(args[i + 1], 0, 1, value))
                return false;
            result.check = static_cast<std::int32_t>(value);
            ++i;
        } else if (args[i] == "--type") {
            if (i + 1 == args.size() || !parseInteger(args[i + 1], 0, 1000, value))
                return false;
            result.type = static_cast<std::int32_t>(value);
            ++i;
        } else if (args[i].rfind("--", 0) == 0 || args[i].empty()) {
            return false;
        } else {
            result.names.push_back(args[i]);
        }
    }
    out = std::move(result);
    reason.clear();
    return true;
}

// Splits the target from the other words. In the window a target is required; in the gallery it
// may be left out and then means main, with all the words passed on in `rest`.
bool parseTargetPrefix(const std::vector<std::string>& args, bool gallery, TargetWord& target,
                       std::vector<std::string>& rest)
{
    // The gallery has no panes: a number there is the control's X.
    if (!args.empty() && isTargetWord(args[0]) && !(gallery && isNumber(args[0]))) {
        (void)parseTarget(args[0], target);
        rest.assign(args.begin() + 1, args.end());
        return true;
    }
    if (!gallery)
        return false;
    target = TargetWord{};
    rest = args;
    return true;
}

// Reads a target and a position, leaving the words after them in `rest` for the caller. A named
// control may go without a position and is then marked for its centre: "@ok left" leaves "left",
// while "@ok 10 20 left" has the point 10, 20.
bool parsePointer(const std::vector<std::string>& args, bool gallery, PointerWords& out, std::string& reason)
{
    PointerWords result;
    std::vector<std::string> rest;
    if (!parseTargetPrefix(args, gallery, result.target, rest)) {
        reason = args.empty() ? "a target is missing" : "not a target: '" + args[0] + "'";
        return false;
    }
    std::int64_t x = 0;
    std::int64_t y = 0;
    // Both words must be numbers. For a named control with just one, as in "@list 120", the number
    // is not a coordinate and stays in `rest`.
    if (rest.size() >= 2 && parseInteger(rest[0], -kMaxCoordinate, kMaxCoordinate, x) &&
        parseInteger(rest[1], -kMaxCoordinate, kMaxCoordinate, y)) {
        result.x = static_cast<std::int32_t>(x);
        result.y = static_cast<std::int32_t>(y);
        result.rest.assign(rest.begin() + 2, rest.end());
    } else if (result.target.kind == TargetWord::Kind::Named) {
        result.centre = true;
        result.rest = rest;
    } else {
        reason = "X Y are missing";
        return false;
    }
    out = std::move(result);
    return true;
}

std::string checkPress(const std::vector<std::string>& args, bool)
{
    return args.size() == 1 ? "" : usage("press ID|NAME");
}

// The range is symmetric, so the lowest 32-bit value is refused.
std::string checkSlider(const std::vector<std::string>& args, bool)
{
    std::int64_t position = 0;
    return args.size() == 2 && parseInteger(args[1], -0x7FFFFFFFLL, 0x7FFFFFFFLL, position)
               ? ""
               : usage("slider ID|NAME POS");
}

// The inner reason is added only when the target or position is at fault; a bad button gives the
// plain usage line.
std::string checkMove(const std::vector<std::string>& args, bool gallery)
{
    PointerWords words;
    std::string reason;
    if (!parsePointer(args, gallery, words, reason))
        return usage("move TARGET X Y [BUTTON]") + " (" + reason + ")";
    ButtonWord button;
    if (words.rest.size() > 1 || (words.rest.size() == 1 && !parseButton(words.rest[0], button)))
        return usage("move TARGET X Y [BUTTON]");
    return "";
}

std::string checkClick(const std::vector<std::string>& args, bool gallery)
{
    PointerWords words;
    std::string reason;
    if (!parsePointer(args, gallery, words, reason))
        return usage("click|dblclick TARGET X Y [BUTTON]") + " (" + reason + ")";
    ButtonWord button;
    if (words.rest.size() > 1 || (words.rest.size() == 1 && !parseButton(words.rest[0], button)))
        return usage("click|dblclick TARGET X Y [BUTTON]");
    return "";
}

// parsePointer takes the target and the start point, so its rest begins with X1 Y1. A start at the
// centre is refused, because a drag needs both points in numbers.
std::string checkDrag(const std::vector<std::string>& args, bool gallery)
{
    const std::string text = usage("drag TARGET X0 Y0 X1 Y1 [BUTTON] [STEPS]");
    PointerWords words;
    std::string reason;
    if (!parsePointer(args, gallery, words, reason) || words.centre || words.rest.size() < 2 ||
        !isNumber(words.rest[0]) || !isNumber(words.rest[1]) || words.rest.size() > 4)
        return text;
    // Both extras are optional but ordered, and `at` moves only past a word that fits. "left 5"
    // and "5" alone reach the end; with "5 left" the 5 is taken as the steps, "left" remains and
    // the step is refused.
    std::size_t at = 2;
    ButtonWord button;
    if (at < words.rest.size() && parseButton(words.rest[at], button))
        ++at;
    std::int64_t steps = 0;
    if (at < words.rest.size() && parseInteger(words.rest[at], 1, 10000, steps))
        ++at;
    return at == words.rest.size() ? "" : text;
}

// Reads the button and then the points as pairs. In the gallery, where the target may be missing,
// the button can be the first word. `out` is written only when the whole path is good.
bool parsePath(const std::vector<std::string>& args, bool gallery, PathWords& out)
{
    PathWords result;
    std::vector<std::string> rest;
    if (!parseTargetPrefix(args, gallery, result.target, rest) || rest.empty() || !parseButton(rest[0], result.button))
        return false;
    // Counts the words after the button. Two points are the least, so "0 0 10 10" passes with 4,
    // while an odd count would leave an X without its Y. The upper limit is tested before memory
    // is reserved.
    const std::size_t numbers = rest.size() - 1;
    if (numbers < 4 || numbers % 2 != 0 || numbers / 2 > kMaxPathPoints)
        return false;
    result.points.reserve(numbers / 2);
    for (std::size_t i = 1; i < rest.size(); i += 2) {
        std::int64_t x = 0;
        std::int64_t y = 0;
        if (!parseInteger(rest[i], -kMaxCoordinate, kMaxCoordinate, x) ||
            !parseInteger(rest[i + 1], -kMaxCoordinate, kMaxCoordinate, y))
            return false;
        result.points.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
    out = std::move(result);
    return true;
}

std::string checkPath(const std::vector<std::string>& args, bool gallery)
{
    PathWords words;
    return parsePath(args, gallery, words) ? "" : usage("path TARGET BUTTON X0 Y0 X1 Y1 ... Xn Yn");
}

// Exactly one word must remain after the position, so "wheel @list -240" is accepted and turns the
// wheel at the control's centre.
std::string checkWheel(const std::vector<std::string>& args, bool gallery)
{
    PointerWords words;
    std::string reason;
    std::int64_t delta = 0;
    if (!parsePointer(args, gallery, words, reason) || words.rest.size() != 1 ||
        !parseInteger(words.rest[0], -120000, 120000, delta))
        return usage("wheel TARGET X Y DELTA");
    return "";
}

// In the gallery "key enter" is enough, as the target falls back to main.
std::string checkKey(const std::vector<std::string>& args, bool gallery)
{
    TargetWord target;
    std::vector<std::string> rest;
    KeyWord key;
    if (!parseTargetPrefix(args, gallery, target, rest) || rest.size() != 1 || !parseKey(rest[0], key))
        return usage("key TARGET KEY");
    return "";
}

std::string checkType(const std::vector<std::string>& args, bool gallery)
{
    TargetWord target;
    std::vector<std::string> rest;
    if (!parseTargetPrefix(args, gallery, target, rest) || rest.size() != 1)
        return usage("type TARGET TEXT");
    return "";
}

// Calls parseTarget directly, so unlike key and type this step needs its target in the gallery as
// well.
std::string checkPick(const std::vector<std::string>& args, bool)
{
    TargetWord target;
    return args.size() == 2 && parseTarget(args[0], target) ? "" : usage("pick TARGET TEXT");
}

std::string checkAnswer(const std::vector<std::string>& args, bool)
{
    AnswerWord answer;
    return args.size() == 1 && parseAnswer(args[0], answer) ? "" : usage("answer N[+remember]");
}

std::string checkLayout(const std::vector<std::string>& args, bool)
{
    std::int64_t number = 0;
    return args.size() == 1 && parseInteger(args[0], 0, 7, number) ? "" : usage("layout N (0-7)");
}

// Takes a name from the table or the type's number. Names are tried first, which lets "3d" through
// although it starts with a digit. A number that is not in the table passes too.
bool parseViewType(const std::string& word, std::uint32_t& type)
{
    static const struct {
        const char* word;
        std::uint32_t type;
    } kWords[] = {{"panel", 4},    {"image", 5}, {"images", 8},     {"inputs", 9}, {"3d", 10},
                  {"console", 12}, {"help", 16}, {"map-panel", 28}, {"map", 29},   {"earth", 30}};
    for (const auto& entry : kWords) {
        if (word == entry.word) {
            type = entry.type;
            return true;
        }
    }
    std::int64_t number = 0;
    // The upper bound is the largest 32-bit value, so the cast below keeps the number whole.
    if (!parseInteger(word, 0, 0xFFFFFFFFLL, number))
        return false;
    type = static_cast<std::uint32_t>(number);
    return true;
}

// Unlike the other parsers this one clears `out` first and fills it as it goes, so after a failure
// it may hold a pane or type that must not be used.
bool parseView(const std::vector<std::string>& args, ViewWords& out)
{
    out = ViewWords{};
    std::int64_t pane = 0;
    if (args.size() < 2 || !parseInteger(args[0], 0, 12, pane) || !parseViewType(args[1], out.type))
        return false;
    out.pane = static_cast<std::int32_t>(pane);
    // The image view reads at most one word of its own: the input's place
    // in the project's order. Other views' words go to their clients.
    if (out.type != kImageViewTypeWord)
        return true;
    if (args.size() > 3)
        return false;
    // Without this word `input` keeps the default that ViewWords gives it.
    if (args.size() == 3) {
        std::int64_t input = 0;
        if (!parseInteger(args[2], 0, 0x7FFFFFFFLL, input))
            return false;
        out.input = static_cast<std::int32_t>(input);
    }
    return true;
}

std::string checkView(const std::vector<std::string>& args, bool)
{
    ViewWords words;
    return parseView(args, words) ? "" : usage("view PANE TYPE [ARG...] | view PANE image [N]");
}

std::string checkCamera(const std::vector<std::string>& args, bool)
{
    std::int64_t pane = 0;
    return args.size() == 3 && parseInteger(args[0], 0, 12, pane) && (args[1] == "in" || args[1] == "out") &&
                   !args[2].empty()
               ? ""
               : usage("camera PANE in|out FILE.json");
}

std::string checkDumpView(const std::vector<std::string>& args, bool)
{
    std::int64_t pane = 0;
    return args.size() == 2 && parseInteger(args[0], 0, 12, pane) && !args[1].empty()
               ? ""
               : usage("dump-view PANE FILE.json");
}

// Empty paths are refused one by one, so a stray "" among good paths fails the whole step.
std::string checkDrop(const std::vector<std::string>& args, bool)
{
    TargetWord target;
    if (args.size() < 2 || !parseTarget(args[0], target))
        return usage("drop TARGET PATH...");
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i].empty())
            return usage("drop TARGET PATH...");
    return "";
}

std::string checkFiles(const std::vector<std::string>& args, bool)
{
    FilesWords words;
    std::string reason;
    return parseFiles(args, words, reason) ? "" : reason;
}

// The longest single step is one day, 86400000 ms.
std::string checkTick(const std::vector<std::string>& args, bool)
{
    std::int64_t ms = 0;
    return args.size() == 1 && parseInteger(args[0], 0, 24LL * 3600 * 1000, ms) ? "" : usage("tick MS");
}

// The seconds may be left out; if given they go from 0 to one day, 86400.
std::string checkWaitIdle(const std::vector<std::string>& args, bool)
{
    std::int64_t seconds = 0;
    if (args.empty() || (args.size() == 1 && parseInteger(args[0], 0, 24 * 3600, seconds)))
        return "";
    return usage("wait-idle [S]");
}

// Checks the form in a first pass and computes in a second, without the C library's
// locale-dependent conversion. "1", "1." and ".5" pass; "1.5", "-0" and a lone "." do not. `out`
// is written only on success.
bool parseFraction(const std::string& word, double& out)
{
    // Digits with at most one point, nothing else: no sign, exponent or
    // spaces, and no value above 1.
    if (word.empty() || word.size() > 32 || word == ".")
        return false;
    bool point = false;
    for (const char c : word) {
        if (c == '.' && !point)
            point = true;
        else if (c < '0' || c > '9')
            return false;
    }
    double value = 0;
    double scale = 1;
    bool fraction = false;
    for (const char c : word) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        // For "0.25" the scale falls to 0.1 and adds 0.2, then to 0.01 and adds 0.05.
        if (fraction) {
            scale /= 10;
            value += (c - '0') * scale;
        } else {
            value = value * 10 + (c - '0');
        }
    }
    if (value > 1.0)
        return false;
    out = value;
    return true;
}

std::string checkWaitProgress(const std::vector<std::string>& args, bool)
{
    double fraction = 0;
    return args.size() == 1 && parseFraction(args[0], fraction) ? "" : usage("wait-progress F");
}

// In the gallery "shot a.png" is enough and means main; "shot main" fails there, since the word is
// taken as the target and no file is left.
std::string checkShot(const std::vector<std::string>& args, bool gallery)
{
    TargetWord target;
    std::vector<std::string> rest;
    if (!parseTargetPrefix(args, gallery, target, rest) || rest.size() != 1 || rest[0].empty())
        return usage("shot TARGET FILE.png");
    return "";
}

// Written to serve more than one step, hence the general word STEP; checkScript puts the step as
// written in front of it.
std::string checkOneFile(const std::vector<std::string>& args, bool)
{
    return args.size() == 1 && !args[0].empty() ? "" : usage("STEP FILE");
}

// Only the name has to be non-empty; "" is accepted as the text.
std::string checkEditRow(const std::vector<std::string>& args, bool)
{
    return args.size() == 2 && !args[0].empty() ? "" : usage("edit-row NAME TEXT");
}

std::string checkButton(const std::vector<std::string>& args, bool)
{
    return args.size() == 1 && !args[0].empty() ? "" : usage("button \"TEXT\"");
}

std::string checkOpenPanel(const std::vector<std::string>& args, bool)
{
    return args.size() == 1 && !args[0].empty() ? "" : usage("open-panel \"TITLE\"");
}

std::string checkResizeDialog(const std::vector<std::string>& args, bool)
{
    std::int64_t width = 0;
    std::int64_t height = 0;
    return args.size() == 2 && parseInteger(args[0], 1, 16384, width) && parseInteger(args[1], 1, 16384, height)
               ? ""
               : usage("resize-dialog W H");
}

std::string checkSet(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    if (args.size() != 2 || args[0].empty())
        return usage("set NAME VALUE");
    // The name and value are joined because the shared check judges a whole NAME=VALUE; its fault
    // text, if there is any, is added to the usage line.
    const std::string fault = checkSettingAssignment(utf8ToUtf16(args[0] + "=" + args[1]));
    return fault.empty() ? "" : usage("set NAME VALUE") + " (" + fault + ")";
}

std::string checkNotify(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    std::int64_t number = 0;
    // `number` only receives values that are not used, so one variable serves both tests. The
    // length is tested first, and the flags are looked at only when there are four words.
    const bool ok = (args.size() == 3 || args.size() == 4) && parseInteger(args[0], 0, 3, number) &&
                    (args.size() == 3 || parseInteger(args[3], 0, 0xFFFFFFFFLL, number));
    return ok ? "" : usage("notify KIND TITLE MESSAGE [FLAGS]");
}

std::string checkLink(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    return args.size() == 1 && !args[0].empty() ? "" : usage("link \"TEXT\"");
}

std::string checkHint(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    std::int64_t number = 0;
    const bool ok = args.size() == 3 && parseInteger(args[0], 0, 0x7FFFFFFF, number) && !args[1].empty() &&
                    parseInteger(args[2], 0, 1000, number);
    return ok ? "" : usage("hint KIND ID PAGES");
}

std::string checkTip(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    bool ok = args.size() == 7;
    std::int64_t number = 0;
    // Starts at 1 because the first word is free text. `ok` in the condition keeps the loop from
    // indexing a list of the wrong length.
    for (std::size_t i = 1; ok && i < 7; ++i)
        ok = parseInteger(args[i], -100000, 100000, number);
    return ok ? "" : usage("tip TEXT X Y L T R B");
}

// Gives the button's position in the header, so "pin" is 2, or -1 for an unknown word. Reordering
// the names changes which button a script reaches, and the loop's 8 must match the list's length.
int panelButtonIndex(const std::string& word)
{
    // In the order of the panel's header buttons.
    static const char* const kNames[] = {"expand", "close", "pin", "size", "more", "save", "load", "reset"};
    for (int i = 0; i < 8; ++i)
        if (word == kNames[i])
            return i;
    return -1;
}

// A title may come first only in the window; the button's word is the last one in both forms.
std::string checkPanelButton(const std::vector<std::string>& args, bool gallery)
{
    const bool titled = args.size() == 2 && !gallery;
    // The length test has to stay on the left: args.back() on an empty list is undefined.
    if ((args.size() != 1 && !titled) || panelButtonIndex(args.back()) < 0)
        return usage(gallery ? "panel-button expand|close|pin|size|more|save|load|reset"
                             : "panel-button [TITLE] expand|close|pin|size|more|save|load|reset");
    return "";
}

std::string checkNoWords(const std::vector<std::string>& args, bool) { return args.empty() ? "" : "takes no words"; }

std::string checkAnyWords(const std::vector<std::string>&, bool) { return ""; }

std::string checkFault(const std::vector<std::string>& args, bool)
{
    return args.size() == 1 && args[0] == "segv" ? "" : usage("fault segv");
}

// An empty list passes, as the loop then has nothing to refuse.
std::string checkSelectCameras(const std::vector<std::string>& args, bool)
{
    std::int64_t index = 0;
    for (const std::string& word : args)
        if (!parseInteger(word, 0, 0x7FFFFFFF, index))
            return usage("select-cameras I...");
    return "";
}

std::string checkSelectInputs(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    return args.size() == 1 && !args[0].empty() ? "" : usage("select-inputs GLOB");
}

std::string checkHelpPage(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    return args.size() == 1 && !args[0].empty() ? "" : usage("help-page PATH");
}

std::string checkSelectModel(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    return args.size() == 1 && !args[0].empty() ? "" : usage("select-model NAME");
}

// Uses the same parser as the button words, so "+ctrl+shift" is accepted as well as a single
// modifier or "none".
std::string checkHold(const std::vector<std::string>& args, bool)
{
    ButtonWord held;
    return args.size() == 1 && parseHeldModifiers(args[0], held) ? "" : usage("hold +shift|+ctrl|+alt|none");
}

std::string checkSelectOrtho(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    return args.size() == 1 && !args[0].empty() ? "" : usage("select-ortho NAME");
}

std::string checkShowOrtho(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    std::int64_t pane = 0;
    return args.size() == 2 && parseInteger(args[0], 0, 12, pane) && !args[1].empty() ? ""
                                                                                      : usage("show-ortho PANE NAME");
}

// Takes decimal digits or 0x with hexadecimal ones in either case, up to 32 bits. "0x1F" becomes 1
// * 16 + 15 = 31. "0x" alone is too short for the first branch and fails as a decimal number.
bool parseRowId(const std::string& word, std::uint32_t& out)
{
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        // Two characters of prefix and eight digits make 10; a ninth digit would overflow the
        // 32-bit value.
        if (word.size() > 10)
            return false;
        std::uint32_t value = 0;
        for (std::size_t i = 2; i < word.size(); ++i) {
            const char c = word[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        out = value;
        return true;
    }
    std::int64_t value = 0;
    // Signs are refused here because parseInteger would take "+5" and "-0".
    if (word.empty() || word[0] == '-' || word[0] == '+' || !parseInteger(word, 0, 0xFFFFFFFFLL, value))
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

std::string checkRowPress(const std::vector<std::string>& args, bool)
{
    std::uint32_t id = 0;
    return args.size() == 1 && parseRowId(args[0], id) ? "" : usage("row-press ID (decimal or 0x hexadecimal)");
}

namespace {

bool isTreeWord(const std::string& word) { return word == "inputs" || word == "rigs" || word == "panels"; }

bool isIndexWord(const std::string& word)
{
    std::int64_t index = 0;
    return parseInteger(word, 0, 0x7FFFFFFF, index);
}

} // namespace

// Reads left to right: the tree and path, then at most one part of the row, then modifiers in any
// order. "inputs a state 2 ctrl key3" moves `at` from 2 to 4 for the part and then goes through
// the last two words.
std::string checkClickRow(const std::vector<std::string>& args, bool gallery)
{
    const std::string form = usage(
        "click-row inputs|rigs|panels PATH [name|value|state K|action K|icon K|link] [ctrl] [shift] "
        "[key1...key4] [double]");
    if (gallery)
        return "only in the window";
    if (args.size() < 2 || !isTreeWord(args[0]) || args[1].empty())
        return form;
    std::size_t at = 2;
    if (at < args.size()) {
        const std::string& part = args[at];
        if (part == "state" || part == "action" || part == "icon") {
            // These parts need an index after them, so "state ctrl" is refused rather than read as
            // a part followed by a modifier.
            if (at + 1 >= args.size() || !isIndexWord(args[at + 1]))
                return form;
            at += 2;
        } else if (part == "name" || part == "value" || part == "link") {
            ++at;
        }
    }
    // A misspelt part is not caught above; it leaves `at` where it was and is refused here as an
    // unknown modifier.
    for (; at < args.size(); ++at) {
        const std::string& word = args[at];
        // Only key1 to key4 fit; the length test comes first, so word[3] exists.
        const bool digit = word.size() == 4 && word.compare(0, 3, "key") == 0 && word[3] >= '1' && word[3] <= '4';
        if (word != "ctrl" && word != "shift" && word != "double" && !digit)
            return form;
    }
    return "";
}

std::string checkDumpTree(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    return args.size() == 2 && isTreeWord(args[0]) && !args[1].empty() ? ""
                                                                       : usage("dump-tree inputs|rigs|panels FILE");
}

std::string checkDragRow(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    return args.size() == 3 && isTreeWord(args[0]) && !args[1].empty() && !args[2].empty()
               ? ""
               : usage("drag-row inputs|rigs|panels FROM TO");
}

// Checks the steps in script order and stops at the first refusal, giving an exit code of 2 or 5
// with its message. Every step needs at least one word, which parseScript ensures by dropping
// blank steps.
bool checkScript(const std::vector<StepSyntax>& table, const std::vector<Step>& steps, bool gallery,
                 ScriptRefusal& refusal)
{
    for (const Step& step : steps) {
        const std::string& name = step.words.front();
        const auto found = std::find_if(table.begin(), table.end(),
                                        [&](const StepSyntax& entry) { return entry.name == name; });
        const std::string number = std::to_string(step.number);
        if (found == table.end()) {
            refusal = {2, "vmwin: step " + number + ": unknown step '" + name + "'"};
            return false;
        }
        const std::vector<std::string> args(step.words.begin() + 1, step.words.end());
        // An entry without a check function accepts whatever words it is given.
        const std::string reason = found->check ? found->check(args, gallery) : std::string();
        if (!reason.empty()) {
            refusal = {2, "vmwin: step " + number + " (" + step.text + "): " + reason};
            return false;
        }
        // Tested after the words, so a badly written step that is also unavailable gives code 2
        // and not 5.
        if (!found->available) {
            refusal = {5, "vmwin: step " + number + ": '" + name + "' is not available yet"};
            return false;
        }
    }
    return true;
}

std::string checkPickCs(const std::vector<std::string>& args, bool gallery)
{
    if (gallery)
        return "only in the window";
    // The key takes "Type" in a 64-character buffer.
    constexpr std::size_t kMaxKey = 59;
    // 59 bytes of key and the 4 of "Type" make 63, which leaves one of the 64 for the terminating
    // zero.
    const bool ok = (args.size() == 1 || args.size() == 2) && !args[0].empty() && args[0].size() <= kMaxKey;
    return ok ? "" : usage("pick-cs KEY [\"CAPTION\"]");
}

} // namespace vm::vmwin
