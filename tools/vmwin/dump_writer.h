// What vmwin writes: the widget tree as JSON nodes, the recorded boxes and
// dialogs, and screenshots; every file under a temporary name moved over
// the target when complete.
//
// A widget adds members of its own to its node by an invokable
// `QJsonObject dumpExtra() const` (or a "dumpExtra" property holding an
// object), and gives a text where Qt has none by an invokable
// `QString dumpText() const` (or a "dumpText" property).
#pragma once

#include "tools/vmwin/script_presenters.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace vm::vmwin {

// The node of `widget` and its children (hidden ones too, in Qt's order).
// Windows give screen geometry; other widgets give geometry relative to
// `client`, the client of their window.
QJsonObject dumpWidget(QWidget* widget, QWidget* client);

QJsonArray messagesJson(const std::vector<MessageRecord>& records);
QJsonArray dialogsJson(const std::vector<DialogRecord>& records);

// The widget's text as a person reads it: the window title, or the text of
// a button, label, line edit, combo box, group box or text edit, else its
// own dumpText, else "".
QString widgetText(QWidget* widget);

bool writeJsonFile(const QString& path, const QJsonValue& value, QString& reason);
// 24-bit RGB PNG at one device pixel per logical pixel.
bool writePng(const QString& path, const QImage& image, QString& reason);

} // namespace vm::vmwin
