// The words of vmwin's steps, read without Qt: targets, points, buttons,
// keys, answers and file answers. The step table checks every step's words
// with these before anything runs, and the steps read them again as they
// run, so a step never meets words its check let through unread.
#pragma once

#include "tools/vmwin/script.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm::vmwin {

// Decimal with an optional sign, within [low, high].
bool parseInteger(const std::string& word, std::int64_t low, std::int64_t high, std::int64_t& out);

// `main` (the main window's client, or the gallery control), `0`-`12` (a
// pane by its index) or `@NAME` (a widget by object name).
struct TargetWord {
    enum class Kind { Main, Pane, Named };
    Kind kind = Kind::Main;
    int pane = 0;
    std::string name;
};
bool parseTarget(const std::string& word, TargetWord& out);

enum class MouseButtonWord { None, Left, Right, Middle };
struct ButtonWord {
    MouseButtonWord button = MouseButtonWord::Left;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};
// `left`, `right`, `middle`, each with `+shift` `+ctrl` `+alt`; modifiers
// alone (`+ctrl`) hold no button.
bool parseButton(const std::string& word, ButtonWord& out);
// The modifiers of `hold`: `none`, or modifiers alone (`+shift`, `+ctrl`,
// `+alt`, combined as `+ctrl+shift`); the button stays None.
bool parseHeldModifiers(const std::string& word, ButtonWord& out);

// A key: `ctrl+` `shift+` `alt+` prefixes, then the key's name.
struct KeyWord {
    std::string name;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    // `num+`: the key comes from the numeric keypad.
    bool keypad = false;
};
bool parseKey(const std::string& word, KeyWord& out);

// `N` or `N+remember`.
struct AnswerWord {
    std::int32_t code = 2;
    bool remember = false;
};
bool parseAnswer(const std::string& word, AnswerWord& out);

// `files DIR [NAME...] [--check 0|1] [--type N]` or `files cancel`.
struct FilesWords {
    bool cancel = false;
    std::string folder;
    std::vector<std::string> names;
    std::int32_t check = -1; // -1: not given
    std::int32_t type = -1;
};
bool parseFiles(const std::vector<std::string>& args, FilesWords& out, std::string& reason);

// A pointer step's words: TARGET, then X Y (logical pixels from the
// target's corner) unless the target is `@NAME` alone (its centre), then
// what the step reads after the point. In the gallery the target may be
// left out (the control).
struct PointerWords {
    TargetWord target;
    bool centre = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::vector<std::string> rest;
};
bool parsePointer(const std::vector<std::string>& args, bool gallery, PointerWords& out, std::string& reason);

// A `path` step's words: `path TARGET BUTTON X0 Y0 X1 Y1 ... Xn Yn`, two
// points or more (the target left out in the gallery). The button word
// comes first so that the points run to the step's end.
inline constexpr std::size_t kMaxPathPoints = 10000;
struct PathPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct PathWords {
    TargetWord target;
    ButtonWord button;
    std::vector<PathPoint> points;
};
bool parsePath(const std::vector<std::string>& args, bool gallery, PathWords& out);

// A key or type step's target, left out in the gallery.
bool parseTargetPrefix(const std::vector<std::string>& args, bool gallery, TargetWord& target,
                       std::vector<std::string>& rest);

// The checks of the steps the harness itself defines: "" when the words
// fit, else the reason (a usage line).
using StepCheck = std::string (*)(const std::vector<std::string>& args, bool gallery);
std::string checkPress(const std::vector<std::string>& args, bool gallery);
std::string checkSlider(const std::vector<std::string>& args, bool gallery);
std::string checkMove(const std::vector<std::string>& args, bool gallery);
std::string checkClick(const std::vector<std::string>& args, bool gallery);
std::string checkDrag(const std::vector<std::string>& args, bool gallery);
// `drop TARGET PATH...`: a target, then one path or more.
std::string checkDrop(const std::vector<std::string>& args, bool gallery);
std::string checkPath(const std::vector<std::string>& args, bool gallery);
std::string checkWheel(const std::vector<std::string>& args, bool gallery);
std::string checkKey(const std::vector<std::string>& args, bool gallery);
std::string checkType(const std::vector<std::string>& args, bool gallery);
// `pick TARGET TEXT`: a target (never left out) and the entry's text.
std::string checkPick(const std::vector<std::string>& args, bool gallery);
std::string checkAnswer(const std::vector<std::string>& args, bool gallery);
std::string checkLayout(const std::vector<std::string>& args, bool gallery);
std::string checkView(const std::vector<std::string>& args, bool gallery);
// A `view` step's words: the pane, the type, and for the image view
// (type 5) the input whose picture the pane shows (-1: the pane keeps its
// source). The image view takes no other words.
inline constexpr std::uint32_t kImageViewTypeWord = 5;
struct ViewWords {
    std::int32_t pane = 0;
    std::uint32_t type = 0;
    std::int32_t input = -1;
};
bool parseView(const std::vector<std::string>& args, ViewWords& out);
std::string checkCamera(const std::vector<std::string>& args, bool gallery);
// `dump-view PANE FILE.json`.
std::string checkDumpView(const std::vector<std::string>& args, bool gallery);
// The view type of a `view` step's word: a number, or a word naming the
// view ("console", "image", ...). False for any other word.
bool parseViewType(const std::string& word, std::uint32_t& type);
std::string checkFiles(const std::vector<std::string>& args, bool gallery);
std::string checkTick(const std::vector<std::string>& args, bool gallery);
std::string checkWaitIdle(const std::vector<std::string>& args, bool gallery);
// A fraction from 0 to 1 in decimal notation ("0.05", "1", ".5").
bool parseFraction(const std::string& word, double& out);
std::string checkWaitProgress(const std::vector<std::string>& args, bool gallery);
std::string checkShot(const std::vector<std::string>& args, bool gallery);
std::string checkOneFile(const std::vector<std::string>& args, bool gallery);
// `set NAME VALUE`: a setting as the batch's "-set NAME=VALUE" takes it
// (same names, same value text); only in the window.
std::string checkSet(const std::vector<std::string>& args, bool gallery);
// Input indices, none or more.
std::string checkSelectCameras(const std::vector<std::string>& args, bool gallery);
// The tree steps: `select-inputs GLOB`, `click-row TREE PATH [name|value|
// state K|action K|icon K|link] [ctrl] [shift] [key1…key4] [double]` and
// `dump-tree TREE FILE.json`, TREE one of inputs, rigs, panels.
std::string checkSelectInputs(const std::vector<std::string>& args, bool gallery);
// `help-page PATH`: one word, the help page as commands ask for it
// ("./tools/x.htm"); only in the window.
std::string checkHelpPage(const std::vector<std::string>& args, bool gallery);
// `select-model NAME`: one word (a name with blanks is quoted); only in
// the window.
std::string checkSelectModel(const std::vector<std::string>& args, bool gallery);
std::string checkHold(const std::vector<std::string>& args, bool gallery);
// `select-ortho NAME`: one word (a name with blanks is quoted); only in
// the window.
std::string checkSelectOrtho(const std::vector<std::string>& args, bool gallery);
// `show-ortho PANE NAME`: a pane 0 ... 12 and one word; only in the window.
std::string checkShowOrtho(const std::vector<std::string>& args, bool gallery);
// `row-press ID`: the row id of a settings panel's button row, decimal or
// `0x` hexadecimal, from 0 to 0xFFFFFFFF.
bool parseRowId(const std::string& word, std::uint32_t& out);
std::string checkRowPress(const std::vector<std::string>& args, bool gallery);
std::string checkClickRow(const std::vector<std::string>& args, bool gallery);
std::string checkDumpTree(const std::vector<std::string>& args, bool gallery);
// `drag-row TREE FROM TO`, paths as for click-row.
std::string checkDragRow(const std::vector<std::string>& args, bool gallery);
// A settings panel's row and header button: `edit-row NAME TEXT` and
// `panel-button [TITLE] NAME` (the title only in the window).
std::string checkEditRow(const std::vector<std::string>& args, bool gallery);
std::string checkPanelButton(const std::vector<std::string>& args, bool gallery);
// A dialog's push button by its text, and the dialog's new size.
std::string checkButton(const std::vector<std::string>& args, bool gallery);
std::string checkResizeDialog(const std::vector<std::string>& args, bool gallery);
// `open-panel "TITLE"`: one of the program's settings panels.
std::string checkOpenPanel(const std::vector<std::string>& args, bool gallery);
// `notify KIND TITLE MESSAGE [FLAGS]`, `hint KIND ID PAGES` and
// `tip TEXT X Y L T R B`; none of them in the gallery.
std::string checkNotify(const std::vector<std::string>& args, bool gallery);
std::string checkHint(const std::vector<std::string>& args, bool gallery);
std::string checkTip(const std::vector<std::string>& args, bool gallery);
// `link "TEXT"` and `hover-link "TEXT"`: the anchor of that text in the
// topmost HTML page; not in the gallery.
std::string checkLink(const std::vector<std::string>& args, bool gallery);
// The header button a `panel-button` word names, 0 to 7; -1 for another.
int panelButtonIndex(const std::string& word);
std::string checkNoWords(const std::vector<std::string>& args, bool gallery);
// `fault segv`: the one fault vmwin makes in its own code.
std::string checkFault(const std::vector<std::string>& args, bool gallery);
std::string checkAnyWords(const std::vector<std::string>& args, bool gallery);
// `pick-cs KEY ["CAPTION"]`: a settings key of at most 59 characters; only
// in the window.
std::string checkPickCs(const std::vector<std::string>& args, bool gallery);

// What the harness knows of a step before it runs: its words' check and
// whether it can run yet (a step defined now whose issue registers it
// later answers "not available yet").
struct StepSyntax {
    std::string name;
    StepCheck check = nullptr;
    bool available = true;
};

// The standard-error line and exit status of the script's first refusal:
// 2 for an unknown step or words that do not fit, 5 for a step not
// available yet. True when every step may run.
struct ScriptRefusal {
    int exitCode = 0;
    std::string line;
};
bool checkScript(const std::vector<StepSyntax>& table, const std::vector<Step>& steps, bool gallery,
                 ScriptRefusal& refusal);

} // namespace vm::vmwin
