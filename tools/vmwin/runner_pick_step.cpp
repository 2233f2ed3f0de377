// `pick TARGET "TEXT"`: chooses the entry TEXT of the drop-down list
// TARGET as a click on it would (the list's activation and index signals
// fire), printing `pick NAME: "TEXT"`.
#include "tools/vmwin/runner.h"

#include "tools/vmwin/step_words.h"

#include <QComboBox>

#include <cstdio>

namespace vm::vmwin {

std::string checkPick(const std::vector<std::string>& args, bool gallery)
{
    TargetWord target;
    std::vector<std::string> rest;
    if (args.size() != 2 || !parseTargetPrefix(args, gallery, target, rest) || rest.size() != 1)
        return "usage: pick TARGET \"TEXT\"";
    return "";
}

bool Runner::pick(const std::vector<std::string>& args, std::string& reason)
{
    TargetWord target;
    std::vector<std::string> rest;
    (void)parseTargetPrefix(args, gallery(), target, rest);
    QWidget* widget = resolve(target, reason);
    if (!widget)
        return false;
    auto* list = qobject_cast<QComboBox*>(widget);
    if (!list) {
        reason = "\"" + args[0] + "\" is no drop-down list";
        return false;
    }
    const QString wanted = QString::fromUtf8(rest[0].data(), static_cast<qsizetype>(rest[0].size()));
    const int row = list->findText(wanted, Qt::MatchExactly);
    if (row < 0) {
        reason = "no entry \"" + rest[0] + "\"";
        return false;
    }
    if (!list->isEnabled()) {
        reason = "\"" + args[0] + "\" is disabled";
        return false;
    }
    list->setCurrentIndex(row);
    Q_EMIT list->activated(row);
    std::printf("pick %s: \"%s\"\n", list->objectName().toUtf8().constData(), rest[0].c_str());
    std::fflush(stdout);
    return true;
}

} // namespace vm::vmwin
