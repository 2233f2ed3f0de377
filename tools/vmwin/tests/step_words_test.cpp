/*
 * Exercises the checks on a script's words before any step runs. Each check function takes a
 * step's words and a flag that is true for the gallery and false for the window, and returns an
 * empty string when the words fit or the usage text or reason when they do not. The parse
 * functions return a bool and fill a struct with what they read. checkScript looks each step up in
 * a StepSyntax table, runs its check and stops at the first refusal, giving an exit code and the
 * line to print. Many tests therefore try the same words both directly and through a script.
 */
#include "tools/vmwin/step_words.h"

#include <gtest/gtest.h>

namespace vm::vmwin {
namespace {

// Reports a parse error with EXPECT and still returns, since a googletest ASSERT needs a void
// function; the scripts passed here are meant to parse, so that a refusal comes from the word
// checks alone.
std::vector<Step> steps(const std::string& text)
{
    std::vector<Step> out;
    ScriptError error;
    EXPECT_TRUE(parseScript(text, out, error)) << error.message;
    return out;
}

// The third field is left at its default for steps that can run. The false on "open" marks a known
// step that is not available yet, which checkScript refuses with exit code 5 instead of 2.
const std::vector<StepSyntax> kTable{
    {"click", checkClick},
    {"drag", checkDrag},
    {"answer", checkAnswer},
    {"files", checkFiles},
    {"key", checkKey},
    {"tick", checkTick},
    {"quit", checkNoWords},
    {"wheel", checkWheel},
    {"move", checkMove},
    {"shot", checkShot},
    {"wait-idle", checkWaitIdle},
    {"open", checkAnyWords, false},
    {"dump-view", checkDumpView},
    {"fault", checkFault},
};

// A refusal for bad words quotes the step's text in brackets before the reason, while an unknown
// or unavailable step is named by its first word alone.
TEST(StepWords, ScriptCheckRefusesTheFirstBadStepWithItsStatusAndLine)
{
    struct Case {
        const char* script;
        int exitCode;
        const char* line;
    };
    // In the first script tick 5 passes and frobnicate stops the check at step 2, so the
    // unavailable open after it is never reached and the code is 2, not 5. Every expected line is
    // compared whole, so a change to a usage text must be made here too.
    const Case cases[] = {
        {"tick 5; frobnicate 3; open x", 2, "vmwin: step 2: unknown step 'frobnicate'"},
        // Known but not yet available: 5, and only once the words before it passed.
        {"quit; open x.vmp", 5, "vmwin: step 2: 'open' is not available yet"},
        {"tick soon", 2, "vmwin: step 1 (tick soon): usage: tick MS"},
        {"tick -1", 2, "vmwin: step 1 (tick -1): usage: tick MS"},
        {"dump-view 1", 2, "vmwin: step 1 (dump-view 1): usage: dump-view PANE FILE.json"},
        {"dump-view 13 v.json", 2, "vmwin: step 1 (dump-view 13 v.json): usage: dump-view PANE FILE.json"},
        {"quit now", 2, "vmwin: step 1 (quit now): takes no words"},
        {"click main 10", 2,
         "vmwin: step 1 (click main 10): usage: click|dblclick TARGET X Y [BUTTON] (X Y are missing)"},
        {"click 13 1 2", 2,
         "vmwin: step 1 (click 13 1 2): usage: click|dblclick TARGET X Y [BUTTON] (not a target: '13')"},
        {"click main 1 2 thumb", 2, "vmwin: step 1 (click main 1 2 thumb): usage: click|dblclick TARGET X Y [BUTTON]"},
        {"answer yes", 2, "vmwin: step 1 (answer yes): usage: answer N[+remember]"},
        {"answer 6+forget", 2, "vmwin: step 1 (answer 6+forget): usage: answer N[+remember]"},
        {"files d --check 2", 2,
         "vmwin: step 1 (files d --check 2): usage: files DIR [NAME...] [--check 0|1] [--type N] | files cancel"},
        {"drag main 1 2 3", 2, "vmwin: step 1 (drag main 1 2 3): usage: drag TARGET X0 Y0 X1 Y1 [BUTTON] [STEPS]"},
        {"drag main 1 2 3 4 left 0", 2,
         "vmwin: step 1 (drag main 1 2 3 4 left 0): usage: drag TARGET X0 Y0 X1 Y1 [BUTTON] [STEPS]"},
        {"key main ctrl+", 2, "vmwin: step 1 (key main ctrl+): usage: key TARGET KEY"},
        {"wheel main 1 2", 2, "vmwin: step 1 (wheel main 1 2): usage: wheel TARGET X Y DELTA"},
        {"fault", 2, "vmwin: step 1 (fault): usage: fault segv"},
        {"fault abort", 2, "vmwin: step 1 (fault abort): usage: fault segv"},
    };
    for (const Case& c : cases) {
        ScriptRefusal refusal;
        EXPECT_FALSE(checkScript(kTable, steps(c.script), false, refusal)) << c.script;
        EXPECT_EQ(refusal.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(refusal.line, c.line);
    }
}

TEST(StepWords, ScriptCheckTakesEveryWellFormedStep)
{
    // Adjacent literals join into one script, so each piece has to end with its semicolon. Pane 12
    // is accepted here while 13 is refused above, and in "drag main 1 2 3 4 5" the button is left
    // out, so the 5 is read as the step count.
    const char* script = "click main 10 20; click @AboutClose; click 12 3 4 right+shift+ctrl; move @X 1 2 +ctrl;"
                         "drag main 1 2 3 4; drag 0 1 2 3 4 middle 8; drag main 1 2 3 4 5;"
                         "answer 6+remember; answer 1; files cancel; files /d a b --check 1 --type 2;"
                         "key main ctrl+shift+F4; key @Edit Return; tick 0; tick 1000; wait-idle; wait-idle 3;"
                         "wheel main 5 5 -120; wheel @List 240; shot @AboutBox a.png; fault segv; quit";
    ScriptRefusal refusal;
    EXPECT_TRUE(checkScript(kTable, steps(script), false, refusal)) << refusal.line;
}

// The panel steps: a row's name and text, a header button by name, and a
// panel's title only where there are several panels (the window); the
// dialog steps: a push button's text and a positive size.
TEST(StepWords, PanelAndDialogStepsNameTheirRowButtonOrSize)
{
    // Both checks run on every row, so each row states for the same words whether they fit an edit
    // step and whether they fit a panel button step.
    struct Case {
        std::vector<std::string> words;
        bool gallery;
        bool editRowFits;
        bool panelButtonFits;
    };
    // The pair "Alignment Settings", "save" always fits an edit, as a name and a text, but it fits
    // a panel button only in the window, where a title may come first. The text of an edit may be
    // empty, its name may not, and "shrink" is no button name.
    const Case cases[] = {
        {{"sfmMaxFeaturesPerImage", "20000"}, true, true, false},
        {{"f001", ""}, true, true, false},
        {{"more"}, true, false, true},
        {{"reset"}, false, false, true},
        {{"Alignment Settings", "save"}, false, true, true},
        {{"Alignment Settings", "save"}, true, true, false},
        {{"shrink"}, true, false, false},
        {{"", "x"}, true, false, false},
        {{}, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkEditRow(c.words, c.gallery).empty(), c.editRowFits) << c.words.size();
        EXPECT_EQ(checkPanelButton(c.words, c.gallery).empty(), c.panelButtonFits) << c.words.size();
    }
    // A button step takes exactly one word, and that word must not be empty.
    EXPECT_TRUE(checkButton({"OK"}, false).empty());
    EXPECT_FALSE(checkButton({"OK", "Cancel"}, false).empty());
    EXPECT_FALSE(checkButton({""}, false).empty());
    // A pick takes a target and one item. The item may be empty, but the first word has to be a
    // real target: "Equirectangular" without the @ is not one.
    EXPECT_TRUE(checkPick({"@import360Projection", "Equirectangular"}, false).empty());
    EXPECT_TRUE(checkPick({"main", ""}, true).empty());
    EXPECT_FALSE(checkPick({"@list"}, false).empty());
    EXPECT_FALSE(checkPick({"Equirectangular", "x"}, false).empty());
    EXPECT_FALSE(checkPick({"@list", "a", "b"}, false).empty());
    // Width and height are both required and must be above zero.
    EXPECT_TRUE(checkResizeDialog({"300", "300"}, false).empty());
    EXPECT_FALSE(checkResizeDialog({"0", "300"}, false).empty());
    EXPECT_FALSE(checkResizeDialog({"300"}, false).empty());
    // The name's position in the row of header buttons, or -1 for an unknown name. Case matters:
    // "reset" is 7 and "Reset" is -1.
    EXPECT_EQ(panelButtonIndex("expand"), 0);
    EXPECT_EQ(panelButtonIndex("more"), 4);
    EXPECT_EQ(panelButtonIndex("reset"), 7);
    EXPECT_EQ(panelButtonIndex("Reset"), -1);
}

TEST(StepWords, GalleryStepsMayLeaveTheTargetOutAndHaveNoPanes)
{
    PointerWords words;
    std::string reason;
    // In the gallery a leading number is the control's X, never a pane.
    ASSERT_TRUE(parsePointer({"5", "37"}, true, words, reason));
    EXPECT_EQ(words.target.kind, TargetWord::Kind::Main);
    EXPECT_EQ(words.x, 5);
    EXPECT_EQ(words.y, 37);
    // The same leading 5 that was an X in the gallery is a pane here, so three numbers are needed:
    // pane 5, then X 37 and Y 9. The words struct is reused, so the parse has to overwrite the
    // Main target from before.
    ASSERT_TRUE(parsePointer({"5", "37", "9"}, false, words, reason));
    EXPECT_EQ(words.target.kind, TargetWord::Kind::Pane);
    EXPECT_EQ(words.target.pane, 5);
    EXPECT_EQ(words.x, 37);
    EXPECT_EQ(words.y, 9);
    // Outside the gallery a target is required.
    EXPECT_FALSE(parsePointer({"14", "37"}, false, words, reason));
    ScriptRefusal refusal;
    // The true flag lets click, key and shot go without a target; the next check shows the same
    // key step refused in the window.
    EXPECT_TRUE(checkScript(kTable, steps("click 14 37; key Return; shot g.png"), true, refusal)) << refusal.line;
    EXPECT_FALSE(checkScript(kTable, steps("key Return"), false, refusal));
}

TEST(StepWords, ButtonsKeysAndAnswersReadTheirModifiers)
{
    struct ButtonCase {
        const char* word;
        bool ok;
        MouseButtonWord button;
        bool shift, ctrl, alt;
    };
    // "+ctrl" is a modifier with no button and gives None. A plus sign must be followed by a known
    // modifier, so "left+" and "left+meta" fail, and button names are matched by case.
    const ButtonCase buttons[] = {
        {"left", true, MouseButtonWord::Left, false, false, false},
        {"right+alt", true, MouseButtonWord::Right, false, false, true},
        {"middle+shift+ctrl", true, MouseButtonWord::Middle, true, true, false},
        {"+ctrl", true, MouseButtonWord::None, false, true, false},
        {"left+", false, {}, false, false, false},
        {"left+meta", false, {}, false, false, false},
        {"Left", false, {}, false, false, false},
        {"", false, {}, false, false, false},
    };
    for (const ButtonCase& c : buttons) {
        ButtonWord word;
        ASSERT_EQ(parseButton(c.word, word), c.ok) << c.word;
        // What a refused word leaves in the struct is not part of the contract, so its fields are
        // not compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(word.button, c.button) << c.word;
        EXPECT_EQ(word.shift, c.shift) << c.word;
        EXPECT_EQ(word.ctrl, c.ctrl) << c.word;
        EXPECT_EQ(word.alt, c.alt) << c.word;
    }
    KeyWord key;
    // A capital in "Ctrl" is accepted, unlike the one in the button name "Left", and the key name
    // keeps its own case.
    ASSERT_TRUE(parseKey("Ctrl+shift+Return", key));
    EXPECT_TRUE(key.ctrl && key.shift && !key.alt);
    EXPECT_EQ(key.name, "Return");
    EXPECT_FALSE(key.keypad);
    // The num prefix sets the keypad flag and is not part of the name. key still has ctrl set from
    // the parse before, so the test for no ctrl also shows that old modifiers are cleared.
    ASSERT_TRUE(parseKey("num+2", key));
    EXPECT_TRUE(key.keypad && !key.ctrl);
    EXPECT_EQ(key.name, "2");
    // Every prefix needs a key name after it, and only the last part may be a name: in "ctrl+a+b"
    // the "a" stands where a modifier is expected.
    EXPECT_FALSE(parseKey("alt+", key));
    EXPECT_FALSE(parseKey("num+", key));
    EXPECT_FALSE(parseKey("ctrl+a+b", key));

    AnswerWord answer;
    ASSERT_TRUE(parseAnswer("7+remember", answer));
    EXPECT_EQ(answer.code, 7);
    EXPECT_TRUE(answer.remember);
    // A code has no sign, and a number too large to hold is refused instead of being cut down to
    // some other code.
    EXPECT_FALSE(parseAnswer("-1", answer));
    EXPECT_FALSE(parseAnswer("99999999999999", answer));
}

// The steps that tell the person things: their words, and only in the
// window.
TEST(StepWords, NoticeStepsTakeTheirWordsOnlyInTheWindow)
{
    // The check functions share one signature, so one table can hold rows for several of them
    // through a plain function pointer.
    struct Case {
        std::string (*check)(const std::vector<std::string>&, bool);
        std::vector<std::string> words;
        bool fits;
    };
    // A notify needs a number, a title and a text, with an optional number last; 4 is out of range
    // for the first. A hint needs all three words with a name that is not empty, and a tip needs
    // its text and exactly six numbers.
    const Case cases[] = {
        {checkNotify, {"1", "Disk almost full", "Free some space"}, true},
        {checkNotify, {"0", "A", "first", "32"}, true},
        {checkNotify, {"4", "A", "first"}, false},
        {checkNotify, {"0", "A"}, false},
        {checkNotify, {"0", "A", "b", "flags"}, false},
        {checkHint, {"3", "tipA", "2"}, true},
        {checkHint, {"3", "", "2"}, false},
        {checkHint, {"3", "tipA"}, false},
        {checkTip, {"Open", "100", "100", "90", "90", "140", "120"}, true},
        {checkTip, {"Open", "100", "100", "90", "90", "140"}, false},
        {checkTip, {"Open", "x", "100", "90", "90", "140", "120"}, false},
    };
    for (const Case& c : cases) {
        // The failure message reads words.front(), so a row without any words must not be added to
        // this table.
        EXPECT_EQ(c.check(c.words, false).empty(), c.fits) << c.words.front() << " " << c.words.size();
        EXPECT_FALSE(c.check(c.words, true).empty()) << "the gallery has no notices";
    }
}

// `set` takes a name and a value as "-set NAME=VALUE" does, and only in
// the window.
TEST(StepWords, SetTakesWhatTheBatchSetTakes)
{
    struct Case {
        std::vector<std::string> words;
        bool fits;
    };
    // The name has to be a known setting and the value has to suit it: 8123 fits the port, the
    // word "port" does not.
    const Case cases[] = {
        {{"mapDefaultProviderHost", "127.0.0.1"}, true},
        {{"mapDefaultProviderPort", "8123"}, true},
        {{"mapDefaultProviderPort", "port"}, false},
        {{"noSuchSettingAnywhere", "1"}, false},
        {{"mapDefaultProviderHost"}, false},
        {{"mapDefaultProviderHost", "a", "b"}, false},
        {{"", "1"}, false},
    };
    for (const Case& c : cases) {
        const std::string fault = checkSet(c.words, false);
        EXPECT_EQ(fault.empty(), c.fits) << c.words.front() << ": " << fault;
        // rfind with position 0 tests for a prefix only, so the message may go on after the usage
        // text to give the reason.
        if (!c.fits)
            EXPECT_EQ(fault.rfind("usage: set NAME VALUE", 0), 0u) << fault;
        EXPECT_FALSE(checkSet(c.words, true).empty()) << "the gallery has no settings store";
    }
}

TEST(StepWords, WaitProgressTakesOneFractionFromZeroToOne)
{
    struct Case {
        const char* word;
        bool ok;
        double value;
    };
    // Both ends of the range count, and a leading dot is fine as long as a digit follows. Signs,
    // exponents and a decimal comma are refused, so 5e-2 fails although its value would be in
    // range.
    const Case cases[] = {{"0.05", true, 0.05}, {"1", true, 1.0},    {".5", true, 0.5},  {"0", true, 0.0},
                          {"1.0", true, 1.0},   {"1.5", false, 0},   {"-0.1", false, 0}, {"5e-2", false, 0},
                          {".", false, 0},      {"0.5.1", false, 0}, {"", false, 0},     {"0,5", false, 0}};
    for (const Case& c : cases) {
        // Starts outside the valid range, so a parse that returned true without writing the value
        // would fail the comparison below.
        double value = -1;
        EXPECT_EQ(parseFraction(c.word, value), c.ok) << c.word;
        if (c.ok)
            EXPECT_NEAR(value, c.value, 1e-12) << c.word;
        EXPECT_EQ(checkWaitProgress({c.word}, false).empty(), c.ok) << c.word;
    }
    // Too few words and too many give the same usage line, with no further reason.
    EXPECT_EQ(checkWaitProgress({}, false), "usage: wait-progress F");
    EXPECT_EQ(checkWaitProgress({"0.5", "0.6"}, false), "usage: wait-progress F");
}

// A path names its button before its points, so that the points run to the
// step's end: two points or more, whole pairs, the target left out only in
// the gallery.
TEST(StepWords, PathTakesAButtonThenTwoPointsOrMore)
{
    struct Case {
        std::vector<std::string> words;
        bool gallery;
        bool fits;
    };
    // At least four coordinates are needed, in whole pairs; five make two and a half points and
    // fail. The button cannot be left out: in "1 10 20 30 40" the 10 stands in its place and is no
    // button. Coordinates may be negative.
    const Case cases[] = {
        {{"1", "left", "10", "20", "30", "40"}, false, true},
        {{"1", "left+ctrl", "10", "20", "30", "40", "50", "-5"}, false, true},
        {{"@View", "+shift", "0", "0", "1", "1"}, false, true},
        {{"left", "1", "2", "3", "4"}, true, true},
        {{"left", "1", "2", "3", "4"}, false, false},
        {{"1", "left", "10", "20"}, false, false},
        {{"1", "left", "10", "20", "30"}, false, false},
        {{"1", "10", "20", "30", "40"}, false, false},
        {{"1", "left", "10", "20", "x", "40"}, false, false},
        {{"1", "thumb", "10", "20", "30", "40"}, false, false},
        {{"13", "left", "10", "20", "30", "40"}, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkPath(c.words, c.gallery).empty(), c.fits) << c.words.front() << " " << c.words.size();

    PathWords words;
    // Six coordinates make three points, in the order written: (10, 20), (-3, 7) and (30, 40).
    ASSERT_TRUE(parsePath({"1", "left+ctrl+shift", "10", "20", "-3", "7", "30", "40"}, false, words));
    EXPECT_EQ(words.target.kind, TargetWord::Kind::Pane);
    EXPECT_EQ(words.target.pane, 1);
    EXPECT_EQ(words.button.button, MouseButtonWord::Left);
    EXPECT_TRUE(words.button.ctrl && words.button.shift && !words.button.alt);
    ASSERT_EQ(words.points.size(), 3u);
    EXPECT_EQ(words.points[1].x, -3);
    EXPECT_EQ(words.points[1].y, 7);
    EXPECT_EQ(words.points[2].x, 30);
    EXPECT_EQ(words.points[2].y, 40);

    // Too many points are refused before anything is kept.
    std::vector<std::string> many{"1", "left"};
    // The <= adds kMaxPathPoints + 1 whole pairs. Target, button and numbers are all valid, so the
    // count is the only ground for refusing.
    for (std::size_t i = 0; i <= kMaxPathPoints; ++i) {
        many.push_back("1");
        many.push_back("2");
    }
    EXPECT_FALSE(parsePath(many, false, words));
    EXPECT_EQ(checkPath({"1"}, false), "usage: path TARGET BUTTON X0 Y0 X1 Y1 ... Xn Yn");

    // A drag carries its modifiers in the button word.
    ScriptRefusal refusal;
    // kTable has no path step, so this script needs a table of its own.
    const std::vector<StepSyntax> table{{"drag", checkDrag}, {"path", checkPath}};
    EXPECT_TRUE(checkScript(table, steps("drag 1 10 20 30 40 left+ctrl; path 1 left 1 2 3 4 5 6"), false, refusal))
        << refusal.line;
    // One point is not a path: two coordinates after the button are refused, with the step quoted
    // as it was written.
    EXPECT_FALSE(checkScript(table, steps("path 1 left 1 2"), false, refusal));
    EXPECT_EQ(refusal.line, "vmwin: step 1 (path 1 left 1 2): usage: path TARGET BUTTON X0 Y0 X1 Y1 ... Xn Yn");
}

TEST(StepWords, ViewStepsNameAPaneATypeAndForTheImageViewOneInput)
{
    struct Case {
        std::vector<std::string> words;
        bool fits;
        std::int32_t pane;
        std::uint32_t type;
        std::int32_t input;
    };
    // A view type may be given by name or by number: "image" and 5 both give 5, and "3d" gives 10.
    // An image view takes at most one input, which must be a number from 0 up, and -1 stands for
    // none given.
    const Case cases[] = {
        {{"1", "image"}, true, 1, 5, -1},
        {{"1", "image", "3"}, true, 1, 5, 3},
        {{"12", "5", "0"}, true, 12, 5, 0},
        {{"2", "3d"}, true, 2, 10, -1},
        // Other views' words are their clients' and pass unread.
        {{"2", "3d", "x", "y"}, true, 2, 10, -1},
        {{"1", "image", "-1"}, false, 0, 0, -1},
        {{"1", "image", "third"}, false, 0, 0, -1},
        {{"1", "image", "3", "4"}, false, 0, 0, -1},
        {{"13", "image", "3"}, false, 0, 0, -1},
        {{"1", "picture"}, false, 0, 0, -1},
        {{"1"}, false, 0, 0, -1},
    };
    for (const Case& c : cases) {
        ViewWords words;
        // Set to a value that no row expects, so a row without an input word passes only if
        // parseView itself writes -1.
        words.input = 99;
        ASSERT_EQ(parseView(c.words, words), c.fits) << c.words.size() << " " << c.words[0];
        EXPECT_EQ(checkView(c.words, false).empty(), c.fits);
        // The numbers in the refused rows are fillers and are not compared.
        if (!c.fits)
            continue;
        EXPECT_EQ(words.pane, c.pane);
        EXPECT_EQ(words.type, c.type);
        EXPECT_EQ(words.input, c.input) << "a missing input word keeps the pane's source";
    }
    ScriptRefusal refusal;
    const std::vector<StepSyntax> table{{"view", checkView}};
    // Step 1 is well formed, so the refusal has to name step 2.
    EXPECT_FALSE(checkScript(table, steps("view 1 image 3; view 1 image x"), false, refusal));
    EXPECT_EQ(refusal.line, "vmwin: step 2 (view 1 image x): usage: view PANE TYPE [ARG...] | view PANE image [N]");
}

TEST(StepWords, TreeStepsNameTheirTreeRowPartAndModifiers)
{
    using Words = std::vector<std::string>;
    // A tree name and a row path come first, then an optional part of the row, then modifiers in
    // any number. "state" and "icon" need a number after them, while "name", "value" and "link"
    // stand alone. key3 and key4 are known, key5 is not, and "trees" names no tree.
    const struct {
        Words words;
        bool fits;
    } clicks[] = {
        {{"inputs", "Project/Images/0003.jpg", "state", "0"}, true},
        {{"inputs", "Project/Images", "double"}, true},
        {{"inputs", "Project/#0/#2", "icon", "1", "ctrl", "shift", "key3", "double"}, true},
        {{"rigs", "Rig 1", "name"}, true},
        {{"panels", "Inputs/inConstGroup", "link"}, true},
        {{"inputs", "Project", "value", "key4"}, true},
        {{"inputs"}, false},
        {{"trees", "Project"}, false},
        {{"inputs", "Project", "state"}, false},
        {{"inputs", "Project", "icon", "x"}, false},
        {{"inputs", "Project", "key5"}, false},
        {{"inputs", "Project", "triple"}, false},
    };
    for (const auto& c : clicks)
        EXPECT_EQ(checkClickRow(c.words, false).empty(), c.fits) << c.words.size() << " " << c.words.back();
    // Words that fit in the window are still refused in the gallery.
    EXPECT_FALSE(checkClickRow({"inputs", "Project"}, true).empty());

    // Takes exactly one word.
    EXPECT_TRUE(checkSelectInputs({"000[01].jpg"}, false).empty());
    EXPECT_FALSE(checkSelectInputs({}, false).empty());
    EXPECT_FALSE(checkSelectInputs({"a", "b"}, false).empty());
    // Takes a tree, the row to drag and the row to drop it on. The tree name is checked here as
    // well, so "cameras" fails with two valid rows after it.
    EXPECT_TRUE(checkDragRow({"inputs", "Project/Control points/A", "Project/Control points/#0"}, false).empty());
    EXPECT_FALSE(checkDragRow({"inputs", "Project/Control points/A"}, false).empty());
    EXPECT_FALSE(checkDragRow({"cameras", "A", "B"}, false).empty());
    EXPECT_FALSE(checkDragRow({"inputs", "A", "B"}, true).empty());
    // Takes a tree and a file name, both required.
    EXPECT_TRUE(checkDumpTree({"inputs", "t0.json"}, false).empty());
    EXPECT_FALSE(checkDumpTree({"cameras", "t0.json"}, false).empty());
    EXPECT_FALSE(checkDumpTree({"inputs"}, false).empty());
}

// The ortho steps: a button row's id in decimal or hexadecimal, and a
// projection's name as one word, only in the window.
TEST(StepWords, RowPressTakesADecimalOrHexadecimalRowIdAndSelectOrthoOneName)
{
    // The id has to fit 32 bits in either notation: 4294967295 and 0xFFFFFFFF pass, one more
    // fails. The 0x prefix may have a capital X but needs a digit after it, and signs are refused,
    // so -1 never wraps round to a large id.
    const struct {
        const char* word;
        bool fits;
        std::uint32_t id;
    } ids[] = {
        {"9", true, 9},
        {"0x3060", true, 0x3060},
        {"0X306a", true, 0x306A},
        {"0x8D214102", true, 0x8D214102u},
        {"0xFFFFFFFF", true, 0xFFFFFFFFu},
        {"4294967295", true, 0xFFFFFFFFu},
        {"0", true, 0},
        {"4294967296", false, 0},
        {"0x100000000", false, 0},
        {"0x", false, 0},
        {"0x30g0", false, 0},
        {"-1", false, 0},
        {"+9", false, 0},
        {"nine", false, 0},
        {"", false, 0},
    };
    for (const auto& c : ids) {
        // Starts at a value no row expects, so an accepted word has to have written its id, even
        // when that id is 0.
        std::uint32_t id = 12345;
        EXPECT_EQ(parseRowId(c.word, id), c.fits) << c.word;
        if (c.fits) {
            EXPECT_EQ(id, c.id) << c.word;
        }
        EXPECT_EQ(checkRowPress({c.word}, false).empty(), c.fits) << c.word;
    }
    EXPECT_FALSE(checkRowPress({}, false).empty());
    EXPECT_FALSE(checkRowPress({"9", "10"}, false).empty());
    EXPECT_TRUE(checkRowPress({"0x3060"}, true).empty()) << "the gallery's settings panel has button rows too";

    EXPECT_TRUE(checkSelectOrtho({"Ortho projection 1"}, false).empty());
    EXPECT_TRUE(checkSelectOrtho({"NorthFace"}, false).empty());
    EXPECT_FALSE(checkSelectOrtho({""}, false).empty());
    EXPECT_FALSE(checkSelectOrtho({"Ortho", "projection"}, false).empty());
    EXPECT_FALSE(checkSelectOrtho({}, false).empty());
    // The name itself fits, so the answer is the reason and not the usage text.
    EXPECT_EQ(checkSelectOrtho({"NorthFace"}, true), "only in the window");

    // Through the script: a quoted name is one word, a bad id stops the
    // script before anything runs.
    const std::vector<StepSyntax> table{{"row-press", checkRowPress}, {"select-ortho", checkSelectOrtho}};
    ScriptRefusal refusal;
    EXPECT_TRUE(checkScript(table, steps(R"(select-ortho "Ortho projection 1"; row-press 0x306A; row-press 9)"), false,
                            refusal))
        << refusal.line;
    // The first row-press passes, and 0x without a digit is caught as step 2 with exit code 2.
    EXPECT_FALSE(checkScript(table, steps("row-press 9; row-press 0x"), false, refusal));
    EXPECT_EQ(refusal.exitCode, 2);
    EXPECT_EQ(refusal.line, "vmwin: step 2 (row-press 0x): usage: row-press ID (decimal or 0x hexadecimal)");
    // Without quotes the name falls into three words, and the step takes only one.
    EXPECT_FALSE(checkScript(table, steps("select-ortho Ortho projection 1"), false, refusal));
    EXPECT_EQ(refusal.line, "vmwin: step 1 (select-ortho Ortho projection 1): usage: select-ortho NAME");
}

// `drop` names its target, then the dragged files, one or more.
TEST(StepWords, DropTakesATargetAndOnePathOrMore)
{
    struct Case {
        std::vector<std::string> words;
        bool fits;
    };
    // The target may be main, a named control or a pane number, but a bare @ names nothing. At
    // least one path has to follow, and it may not be empty.
    const Case cases[] = {
        {{"main", "a.jpg", "s.e57"}, true},
        {{"@pageBrowser", "/data/room.ptx"}, true},
        {{"3", "c1.vmcmd"}, true},
        {{"main"}, false},
        {{"main", ""}, false},
        {{"@", "a.jpg"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        // Prints only the word count, because one row has no words and front() would not be valid
        // on it.
        EXPECT_EQ(checkDrop(c.words, false).empty(), c.fits) << c.words.size();
    }
    EXPECT_EQ(checkDrop({"main"}, false), "usage: drop TARGET PATH...");
}

TEST(StepWords, PickCsTakesAKeyThatLeavesRoomForTypeAndAnOptionalCaption)
{
    const std::vector<StepSyntax> table{{"pick-cs", checkPickCs}};
    // Sixty characters is the shortest key that is refused; the accepted script at the end of this
    // test uses 59, so the two together fix the limit.
    const std::string longKey(60, 'k');
    // The expected line is a std::string because one of the rows has to build it around the long
    // key.
    const struct {
        std::string script;
        bool gallery;
        std::string line;
    } refused[] = {
        {"pick-cs", false, "vmwin: step 1 (pick-cs): usage: pick-cs KEY [\"CAPTION\"]"},
        {"pick-cs " + longKey, false, "vmwin: step 1 (pick-cs " + longKey + "): usage: pick-cs KEY [\"CAPTION\"]"},
        {"pick-cs K a b", false, "vmwin: step 1 (pick-cs K a b): usage: pick-cs KEY [\"CAPTION\"]"},
        {"pick-cs K", true, "vmwin: step 1 (pick-cs K): only in the window"},
    };
    for (const auto& c : refused) {
        ScriptRefusal refusal;
        EXPECT_FALSE(checkScript(table, steps(c.script), c.gallery, refusal)) << c.script;
        EXPECT_EQ(refusal.line, c.line);
    }
    ScriptRefusal refusal;
    // The quoted caption counts as one word, whereas "pick-cs K a b" above has one word too many.
    EXPECT_TRUE(
        checkScript(table, steps("pick-cs " + std::string(59, 'k') + "; pick-cs K \"Ground points\""), false, refusal))
        << refusal.line;
}

} // namespace
} // namespace vm::vmwin

namespace vm::vmwin {
namespace {

TEST(StepWords, HoldTakesModifiersAloneOrNone)
{
    // Each word names the complete set to hold, and "none" is the way to hold nothing. A button is
    // refused even with a valid modifier, a modifier needs its leading plus, and "None" fails on
    // its capital.
    const struct {
        const char* word;
        bool ok;
        bool shift, ctrl, alt;
    } cases[] = {
        {"+shift", true, true, false, false},       {"+ctrl", true, false, true, false},
        {"+alt", true, false, false, true},         {"+ctrl+shift", true, true, true, false},
        {"none", true, false, false, false},        {"left+ctrl", false, false, false, false},
        {"ctrl", false, false, false, false},       {"+", false, false, false, false},
        {"+ctrl+meta", false, false, false, false}, {"", false, false, false, false},
        {"None", false, false, false, false},
    };
    for (const auto& c : cases) {
        // Starts with a button and all three modifiers set, so the parse has to clear what the
        // word does not name: "+ctrl" must leave shift and alt off, and "none" must leave nothing.
        ButtonWord held{MouseButtonWord::Left, true, true, true};
        ASSERT_EQ(parseHeldModifiers(c.word, held), c.ok) << c.word;
        EXPECT_EQ(checkHold({c.word}, false).empty(), c.ok) << c.word;
        // A refused word makes no promise about what is left in held.
        if (!c.ok)
            continue;
        EXPECT_EQ(held.button, MouseButtonWord::None) << c.word;
        EXPECT_EQ(held.shift, c.shift) << c.word;
        EXPECT_EQ(held.ctrl, c.ctrl) << c.word;
        EXPECT_EQ(held.alt, c.alt) << c.word;
    }
    // Exactly one word is taken, so several modifiers have to be joined, as in "+ctrl+shift".
    EXPECT_FALSE(checkHold({}, false).empty());
    EXPECT_FALSE(checkHold({"+ctrl", "+shift"}, false).empty());
}

} // namespace
} // namespace vm::vmwin
