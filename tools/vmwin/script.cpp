/*
 * Reads a script in one pass over the text: run() calls step() until the end, step() collects
 * words through readWord(), and closeStep() moves the finished step into the caller's list. The
 * read position, the half-built step and the range of its text are shared by these methods. The
 * first fault fills the error and returns false up the calls. Steps appended before it stay in the
 * list, so the list counts only when the result is true.
 */
#include "tools/vmwin/script.h"

namespace vm::vmwin {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

class Parser {
public:
    Parser(const std::string& text, std::vector<Step>& steps, ScriptError& error)
        : text_(text), steps_(steps), error_(error)
    {
    }

    bool run()
    {
        steps_.clear();
        if (text_.size() > kMaxScriptBytes)
            return fail(0, "vmwin: the script is longer than 1 MiB");
        while (at_ < text_.size()) {
            if (!step())
                return false;
        }
        // The last step needs no separator: in "a; b" the text ends while b is still open, and it
        // is closed here.
        return closeStep();
    }

private:
    bool fail(std::size_t step, std::string message)
    {
        error_.step = step;
        error_.message = std::move(message);
        return false;
    }

    // Blank steps are not counted, so in "a;;b" the step b has number 2.
    std::size_t number() const { return steps_.size() + 1; }

    // Ends the step being read; blank ones are dropped.
    bool closeStep()
    {
        if (!current_.words.empty()) {
            if (steps_.size() >= kMaxSteps)
                return fail(number(), "vmwin: the script has more than 100000 steps");
            current_.number = number();
            // stepEnd_ lies just past the last word, so a remark after it is left out: "press 5 #
            // go" keeps "press 5".
            current_.text = trimmed(text_.substr(stepStart_, stepEnd_ - stepStart_));
            steps_.push_back(std::move(current_));
        }
        current_ = Step{};
        return true;
    }

    // One character (or a whole word, or a remark) of the current step.
    bool step()
    {
        const char c = text_[at_];
        if (c == ';' || c == '\n') {
            ++at_;
            if (!closeStep())
                return false;
            stepStart_ = stepEnd_ = at_;
            return true;
        }
        if (isBlank(c)) {
            ++at_;
            return true;
        }
        // Tested only where a word could start; readWord does not stop at '#', so a#b is one word.
        if (c == '#') {
            // A remark runs to the line's end; a ';' inside it is remark too.
            while (at_ < text_.size() && text_[at_] != '\n')
                ++at_;
            return true;
        }
        std::string word;
        if (!readWord(word))
            return false;
        current_.words.push_back(std::move(word));
        stepEnd_ = at_;
        return true;
    }

    // Quotes may open and close inside a word: a"b c"d reads as ab cd, and "" gives an empty word
    // that still counts.
    bool readWord(std::string& word)
    {
        bool quoted = false;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (!quoted && (isBlank(c) || c == ';' || c == '\n'))
                break;
            // A line end stops an open quote too, so the fault is reported for this step instead
            // of swallowing the next lines.
            if (quoted && c == '\n')
                break;
            ++at_;
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            // Any other backslash is kept as it stands, as in "C:\dir".
            if (quoted && c == '\\' && at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\\')) {
                word.push_back(text_[at_++]);
            } else {
                word.push_back(c);
            }
            if (word.size() > kMaxWordBytes)
                return fail(number(), "vmwin: step " + std::to_string(number()) + ": a word longer than 64 KiB");
        }
        if (quoted)
            return fail(number(), "vmwin: step " + std::to_string(number()) + ": a quote is not closed");
        return true;
    }

    const std::string& text_;
    std::vector<Step>& steps_;
    ScriptError& error_;
    Step current_;
    std::size_t at_ = 0;
    std::size_t stepStart_ = 0;
    std::size_t stepEnd_ = 0;
};

} // namespace

bool parseScript(const std::string& text, std::vector<Step>& steps, ScriptError& error)
{
    return Parser(text, steps, error).run();
}

} // namespace vm::vmwin
