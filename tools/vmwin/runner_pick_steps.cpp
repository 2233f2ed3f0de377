// The runner's `pick` step: an entry of a drop-down list chosen as a click
// on it would.
#include "tools/vmwin/pick_step.h"
#include "tools/vmwin/runner.h"
#include "tools/vmwin/step_words.h"

#include <QComboBox>
#include <QWidget>

#include <cstdio>

namespace vm::vmwin {

// Selects a drop-down entry by its text and announces it as the user interface would. The step
// resolves the target, checks that it can be reached, finds the list in or under it, and prints
// its line only after the entry was chosen. Each failure returns false before the list is touched.
QComboBox* dropDownListOf(QWidget* widget)
{
    if (!widget)
        return nullptr;
    if (auto* list = qobject_cast<QComboBox*>(widget))
        return list;
    QComboBox* found = nullptr;
    for (QComboBox* candidate : widget->findChildren<QComboBox*>()) {
        if (!candidate->isVisible())
            continue;
        // A second visible list makes the target ambiguous, so none is returned; hidden lists do
        // not count.
        if (found)
            return nullptr;
        found = candidate;
    }
    return found;
}

// With duplicate texts the first matching row is taken.
bool pickListEntry(QComboBox& list, const QString& text)
{
    const int index = list.findText(text, Qt::MatchExactly);
    if (index < 0)
        return false;
    // Setting the index does not emit `activated`, so the signals below are sent by hand, even
    // when the row was already current.
    list.setCurrentIndex(index);
    // What the open list sends when a person clicks the entry.
    Q_EMIT list.activated(index);
    Q_EMIT list.textActivated(list.itemText(index));
    return true;
}

bool Runner::pick(const std::vector<std::string>& args, std::string& reason)
{
    TargetWord target;
    (void)parseTarget(args[0], target);
    QWidget* widget = resolve(target, reason);
    if (!widget)
        return false;
    if (!reachable(widget, reason))
        return false;
    QComboBox* list = dropDownListOf(widget);
    if (!list) {
        reason = "\"" + args[0] + "\" is no drop-down list";
        return false;
    }
    // The list may be a child of the resolved widget, so its own state is tested here.
    if (!list->isEnabled()) {
        reason = "the list \"" + args[0] + "\" is disabled";
        return false;
    }
    const QString text = QString::fromUtf8(args[1].data(), static_cast<qsizetype>(args[1].size()));
    if (!pickListEntry(*list, text)) {
        reason = "no entry \"" + args[1] + "\"";
        return false;
    }
    const std::string name = list->objectName().isEmpty() ? args[0] : list->objectName().toStdString();
    std::printf("pick %s: \"%s\"\n", name.c_str(), args[1].c_str());
    std::fflush(stdout);
    return true;
}

} // namespace vm::vmwin
