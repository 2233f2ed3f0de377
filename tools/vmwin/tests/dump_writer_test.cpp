/*
 * Builds small Qt widget trees, record structs and temporary files, runs them through the dump
 * writer and the gallery reader, and compares the resulting JSON, bytes and refusals with fixed
 * expectations. The widget tests share one path: make a window, show it, call dumpWidget, then
 * step down the returned object one level at a time with child(). One application object, made
 * before the first test runs, serves them all; widgets, logs and temporary folders belong to the
 * test that makes them. Reporting is declared with Q_OBJECT in this source file, so the moc output
 * has to be included at its end.
 */
#include "applications/app/members/log_file.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/qt/console_view_widget.h"
#include "applications/ui/qt/image_view_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "tools/vmwin/dump_writer.h"
#include "tools/vmwin/gallery.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

namespace vm::vmwin {
namespace {

// The tier's one application, for every test of the program.
class Application final : public ::testing::Environment {
public:
    // No QWidget can be constructed before an application object exists. GoogleTest runs a global
    // environment's SetUp ahead of the first test, so the test bodies need not ask for it
    // themselves.
    void SetUp() override { (void)qtTestApplication(); }
};
// The registration happens during static initialisation, before the tests are run. GoogleTest
// takes ownership of the environment, so nothing here deletes it; the pointer exists only to give
// the call a place to run.
[[maybe_unused]] ::testing::Environment* const kApplication = ::testing::AddGlobalTestEnvironment(new Application);

// A widget that reports what Qt cannot see in it, as the window's own
// controls do.
class Reporting final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Q_INVOKABLE enters the method in the meta-object, so it can be called by name on a plain
    // QWidget pointer. The dump writer needs no knowledge of this class, but renaming the method
    // breaks the match.
    Q_INVOKABLE QString dumpText() const { return QStringLiteral("live text"); }
    // The value is built from the field at the moment of the call, which lets a test change rows
    // and see whether a dump is fresh. The member stands directly in the widget's node, beside
    // "text" and "class".
    Q_INVOKABLE QJsonObject dumpExtra() const { return QJsonObject{{QStringLiteral("rows"), rows}}; }
    int rows = 3;
};

// Looks only at the direct children, and the first match wins when names repeat. A miss gives an
// empty object, so tests check isEmpty() before they trust a default such as "" or false.
QJsonObject child(const QJsonObject& node, const QString& name)
{
    // A node without "children" yields an empty array here, so a lookup in the result of a failed
    // lookup also ends in an empty object.
    for (const QJsonValue& value : node.value(QStringLiteral("children")).toArray())
        if (value.toObject().value(QStringLiteral("objectName")).toString() == name)
            return value.toObject();
    return {};
}

TEST(DumpWriter, NodesCarryWhatAPersonSeesOfEachKindOfWidget)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Title"));
    // Takes and returns the base pointer, so one helper names widgets of every kind; callers that
    // need the real type cast back to the one they have just constructed. The window parent owns
    // the widgets.
    auto add = [&](QWidget* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    auto* toggle = static_cast<QPushButton*>(add(new QPushButton(QStringLiteral("Go"), &window), "toggle"));
    // A push button has a check state only once it is checkable. "toggle" is set up to report
    // true, while "plain" stays as made and must report null.
    toggle->setCheckable(true);
    toggle->setChecked(true);
    add(new QPushButton(QStringLiteral("Plain"), &window), "plain");
    add(new QCheckBox(QStringLiteral("Box"), &window), "check");
    add(new QLabel(QStringLiteral("Label"), &window), "label");
    add(new QLineEdit(QStringLiteral("Edit"), &window), "edit");
    auto* combo = static_cast<QComboBox*>(add(new QComboBox(&window), "combo"));
    combo->addItems({QStringLiteral("one"), QStringLiteral("two")});
    // The second entry is chosen so that the expected "two" tells the current text from the first
    // entry.
    combo->setCurrentIndex(1);
    add(new QGroupBox(QStringLiteral("Group"), &window), "group");
    add(new QTextEdit(QStringLiteral("Rich"), &window), "rich");
    add(new QPlainTextEdit(QStringLiteral("Plain text"), &window), "plaintext");
    // The second way to report: a plain QWidget carries the same two names as dynamic properties
    // instead of invokable methods. The extras come as a QVariantMap and must end up as JSON
    // members just the same.
    auto* tagged = add(new QWidget(&window), "tagged");
    tagged->setProperty("dumpText", QStringLiteral("tagged text"));
    tagged->setProperty("dumpExtra", QVariantMap{{QStringLiteral("state"), 2}});
    auto* reporting = static_cast<Reporting*>(add(new Reporting(&window), "reporting"));
    add(new QWidget(&window), "bare")->setEnabled(false);
    window.show();
    reporting->rows = 5;

    const QJsonObject node = dumpWidget(&window, &window);
    EXPECT_EQ(node.value(QStringLiteral("text")).toString(), QStringLiteral("Title"));
    // "checked" has three outcomes, hence a QJsonValue and not a bool: true, false, and null for a
    // widget that has no check state. An unchecked box gives false, a label gives null.
    struct Case {
        const char* name;
        const char* text;
        QJsonValue checked;
    };
    const Case cases[] = {
        {"toggle", "Go", true},
        {"plain", "Plain", QJsonValue::Null},
        {"check", "Box", false},
        {"label", "Label", QJsonValue::Null},
        {"edit", "Edit", QJsonValue::Null},
        {"combo", "two", QJsonValue::Null},
        {"group", "Group", QJsonValue::Null},
        {"rich", "Rich", QJsonValue::Null},
        {"plaintext", "Plain text", QJsonValue::Null},
        {"tagged", "tagged text", QJsonValue::Null},
        {"reporting", "live text", QJsonValue::Null},
        {"bare", "", QJsonValue::Null},
    };
    for (const Case& c : cases) {
        const QJsonObject found = child(node, QString::fromLatin1(c.name));
        // Stops at a missing child and names it. Without this, the text of a missing "bare" would
        // read as "" and match its expected text.
        ASSERT_FALSE(found.isEmpty()) << c.name;
        EXPECT_EQ(found.value(QStringLiteral("text")).toString().toStdString(), c.text) << c.name;
        EXPECT_EQ(found.value(QStringLiteral("checked")), c.checked) << c.name;
    }
    EXPECT_FALSE(child(node, QStringLiteral("bare")).value(QStringLiteral("enabled")).toBool());
    // Extra members are read when the dump is written, not when the widget was made.
    EXPECT_EQ(child(node, QStringLiteral("reporting")).value(QStringLiteral("rows")).toInt(), 5);
    EXPECT_EQ(child(node, QStringLiteral("tagged")).value(QStringLiteral("state")).toInt(), 2);
    // The class as the code names it, without the namespace.
    EXPECT_EQ(child(node, QStringLiteral("reporting")).value(QStringLiteral("class")).toString(),
              QStringLiteral("Reporting"));
}

// The top window reports its place on the screen; the widgets below it report positions relative
// to the client widget passed as the second argument, whether or not they lie inside that client.
TEST(DumpWriter, GeometryIsTheScreensForWindowsAndTheClientsOtherwiseWithHiddenChildrenKept)
{
    QWidget window;
    window.setGeometry(40, 30, 300, 200);
    auto* header = new QWidget(&window);
    header->setObjectName(QStringLiteral("header"));
    header->setGeometry(0, 0, 300, 20);
    auto* client = new QWidget(&window);
    client->setObjectName(QStringLiteral("client"));
    // The client starts 20 pixels below the window's top, so window and client coordinates differ
    // and a mix-up shows in the numbers.
    client->setGeometry(0, 20, 300, 180);
    auto* inner = new QWidget(client);
    inner->setObjectName(QStringLiteral("inner"));
    inner->setGeometry(10, 15, 50, 40);
    auto* hidden = new QWidget(client);
    hidden->setObjectName(QStringLiteral("hidden"));
    hidden->hide();
    window.show();

    const QJsonObject node = dumpWidget(&window, client);
    // Read back after show() rather than repeated from setGeometry, since the platform may place
    // or size the window differently.
    const QRect screen = window.geometry();
    EXPECT_EQ(node.value(QStringLiteral("geometry")).toArray(),
              (QJsonArray{screen.x(), screen.y(), screen.width(), screen.height()}));
    // The header lies at y 0 in the window and the client at y 20, so its client position is 0 -
    // 20 = -20. Widgets above the client get negative coordinates; they are not clipped or left
    // out.
    EXPECT_EQ(child(node, QStringLiteral("header")).value(QStringLiteral("geometry")).toArray(),
              (QJsonArray{0, -20, 300, 20}));
    const QJsonObject clientNode = child(node, QStringLiteral("client"));
    // Stays at 10, 15, its place in the client; measured from the window it would be 10, 35.
    EXPECT_EQ(child(clientNode, QStringLiteral("inner")).value(QStringLiteral("geometry")).toArray(),
              (QJsonArray{10, 15, 50, 40}));
    const QJsonObject hiddenNode = child(clientNode, QStringLiteral("hidden"));
    // A missing node would also read as not visible, so its presence is established first.
    ASSERT_FALSE(hiddenNode.isEmpty());
    EXPECT_FALSE(hiddenNode.value(QStringLiteral("visible")).toBool());
}

TEST(DumpWriter, RecordsBecomeMessagesAndDialogsWithNullForCancelled)
{
    // The aggregate is filled by position: caption, text, button texts, answer, remembered,
    // unanswered. Reordering the fields of MessageRecord would change what this line means.
    MessageRecord box{u"Veldmark", u"Save?", {u"Yes", u"No"}, 6, true, false};
    const QJsonArray messages = messagesJson({box});
    ASSERT_EQ(messages.size(), 1);
    // Compares the whole object, so a member added to or dropped from the message form fails here
    // as well as a changed value.
    EXPECT_EQ(messages[0].toObject(), (QJsonObject{{QStringLiteral("caption"), QStringLiteral("Veldmark")},
                                                   {QStringLiteral("text"), QStringLiteral("Save?")},
                                                   {QStringLiteral("buttons"), QJsonArray{"Yes", "No"}},
                                                   {QStringLiteral("answer"), 6},
                                                   {QStringLiteral("remembered"), true},
                                                   {QStringLiteral("unanswered"), false}}));
    DialogRecord chosen{FileDialogKind::Save, u"Save as", u"Projects (*.vmp)", true, {u"/d/p.vmp"}};
    DialogRecord cancelled{FileDialogKind::Folder, u"Folder", u"", false, {}};
    // The second dialog gets a label for its check box and the first gets none; this is what
    // separates a "check" of false from a "check" of null.
    cancelled.checkLabel = u"Include Subfolders";
    cancelled.checked = false;
    const QJsonArray dialogs = dialogsJson({chosen, cancelled});
    // Only a dialog with a check box tells its state.
    EXPECT_TRUE(dialogs[0].toObject().value(QStringLiteral("check")).isNull());
    EXPECT_EQ(dialogs[1].toObject().value(QStringLiteral("check")), QJsonValue(false));
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[0].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("save"));
    EXPECT_EQ(dialogs[0].toObject().value(QStringLiteral("answer")).toString(), QStringLiteral("/d/p.vmp"));
    EXPECT_EQ(dialogs[1].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("folder"));
    // isNull() is false for an absent member, so the key must be there and hold null. A reader can
    // then tell a cancelled dialog from one answered with a path.
    EXPECT_TRUE(dialogs[1].toObject().value(QStringLiteral("answer")).isNull());
}

TEST(DumpWriter, WritesTwentyFourBitPngsAndWholeFilesOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The source has an alpha channel and a half-transparent fill, so a writer that merely saved
    // the image as it is would produce a PNG with alpha.
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 128));
    QString reason;
    const QString png = dir.filePath(QStringLiteral("shot.png"));
    ASSERT_TRUE(writePng(png, image, reason)) << reason.toStdString();
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A PNG opens with 8 signature bytes, 4 of chunk length, 4 of chunk type, 4 of width and 4 of
    // height. That makes 24, so bit depth is byte 24 and colour type byte 25.
    const QByteArray head = file.read(26);
    // IHDR: bit depth 8, colour type 2 (RGB, no alpha).
    ASSERT_EQ(head.size(), 26);
    EXPECT_EQ(head[24], 8);
    EXPECT_EQ(head[25], 2);

    EXPECT_TRUE(writeJsonFile(dir.filePath(QStringLiteral("d.json")), QJsonObject{{QStringLiteral("a"), 1}}, reason));
    // The folder "missing" was never created, so the file cannot be opened; the writer must say so
    // through its result and the reason, and not create the folder for itself.
    EXPECT_FALSE(writeJsonFile(dir.filePath(QStringLiteral("missing/d.json")), QJsonObject{}, reason));
    EXPECT_FALSE(reason.isEmpty());
    // Nothing but the finished files is left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("d.json"), QStringLiteral("shot.png")}));
}

TEST(DumpWriter, TheConsoleReportsItsLinesPositionsAndJob)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Holder<ILogFile> log;
    ASSERT_EQ(createLogFile(log.put(), reinterpret_cast<const char16_t*>(folder.path().utf16())), S_OK);
    for (const char16_t* line : {u"first line", u"second line", u"third line"})
        ASSERT_EQ(log->addLogLine(line), S_OK);
    // Wider than the window: a horizontal range, and the vertical range
    // makes room for its bar.
    const std::u16string wide(300, u'W');
    ASSERT_EQ(log->addLogLine(wide.c_str()), S_OK);

    // Declared before the window, as the log is, so both outlive the console, which the window
    // destroys as its child.
    ManualTimerHost timers;
    QWidget window;
    auto* console = new ConsoleViewWidget(log.get(), nullptr, timers, &window);
    console->setGeometry(0, 0, 200, 40);
    window.resize(200, 40);
    window.show();
    (void)console->grab();

    // The test sets no object name on the console; the widget has to call itself "ConsoleView" for
    // this lookup to succeed.
    const QJsonObject node = child(dumpWidget(&window, &window), QStringLiteral("ConsoleView"));
    ASSERT_FALSE(node.isEmpty());
    const QJsonArray lines = node.value(QStringLiteral("lines")).toArray();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].toString(), QStringLiteral("first line"));
    EXPECT_EQ(lines[3].toString(), QString(300, QLatin1Char('W')));
    EXPECT_GT(node.value(QStringLiteral("hRange")).toInt(), 0);
    // Four lines at 13 each, plus 33, less the window's height of 40: 52 + 33 - 40 = 45. A change
    // to the number of log lines or to the height above must be carried into this sum.
    const int range = 13 * 4 + 33 - 40;
    EXPECT_EQ(node.value(QStringLiteral("vRange")).toInt(), range);
    const int vPos = node.value(QStringLiteral("vPos")).toInt();
    // The position is capped at the range before the integer division. At 45 this gives (45 - 5) /
    // 13 = 3, the index of the last line.
    EXPECT_EQ(node.value(QStringLiteral("first")).toInt(), (std::min(range, vPos) - 5) / 13);
    EXPECT_TRUE(node.value(QStringLiteral("atBottom")).toBool());
    EXPECT_TRUE(node.value(QStringLiteral("job")).isNull());
}

TEST(DumpWriter, TheImageViewReportsItsPictureClientNavigationLevelAndState)
{
    // The widget is given this view, so the view is declared first and destroyed last.
    ImageView2D view;
    ImageViewWidget widget(view, nullptr);
    widget.resize(320, 200);
    widget.show();
    ViewState2D state;
    // The scale, offsets and matrix values are exact in binary floating point, so the comparisons
    // below can ask for equality without a tolerance.
    state.scale = 0.375;
    state.offsetX = -12.5;
    state.offsetY = 40.25;
    const Affine2D base{0.0, 1.0, -1.0, 0.0, 2048.0, 0.5};
    ASSERT_EQ(view.setNavigationState(state, base), S_OK);

    // Without a source or item: no path, the stand-in 10 x 10 picture, the
    // state the view starts in.
    const QJsonObject node = dumpWidget(&widget, &widget);
    ASSERT_TRUE(node.value(QStringLiteral("view2d")).isObject()) << QJsonDocument(node).toJson().toStdString();
    const QJsonObject view2d = node.value(QStringLiteral("view2d")).toObject();
    EXPECT_EQ(view2d.value(QStringLiteral("source")).toString(), QString());
    EXPECT_EQ(view2d.value(QStringLiteral("image")).toArray(), (QJsonArray{10, 10}));
    EXPECT_EQ(view2d.value(QStringLiteral("client")).toArray(), (QJsonArray{320, 200}));
    EXPECT_EQ(view2d.value(QStringLiteral("scale")).toDouble(), 0.375);
    EXPECT_EQ(view2d.value(QStringLiteral("offset")).toArray(), (QJsonArray{-12.5, 40.25}));
    EXPECT_EQ(view2d.value(QStringLiteral("base")).toArray(), (QJsonArray{0.0, 1.0, -1.0, 0.0, 2048.0, 0.5}));
    // The default of -1 keeps a missing "level" from passing as level 0.
    EXPECT_EQ(view2d.value(QStringLiteral("level")).toInt(-1), 0);
    EXPECT_EQ(view2d.value(QStringLiteral("state")).toInt(), static_cast<int>(view.itemState()));
    // Nothing painted yet: no overlay text.
    ASSERT_TRUE(node.value(QStringLiteral("overlayTexts")).isArray());
    EXPECT_TRUE(node.value(QStringLiteral("overlayTexts")).toArray().isEmpty());

    // A failed load shows as a negative state, a source as its path, a
    // large picture's size in full.
    View2DDump dump;
    dump.source = QStringLiteral("/p/0003.jpg");
    dump.imageWidth = 3072;
    dump.imageHeight = 2048;
    dump.level = 3;
    // E_FAIL is 0x80004005; held in a signed 32-bit integer it is -2147467259, so the sign alone
    // tells a failure.
    dump.itemState = static_cast<std::int32_t>(E_FAIL);
    const QJsonObject failed = view2dJson(dump);
    EXPECT_EQ(failed.value(QStringLiteral("source")).toString(), dump.source);
    EXPECT_EQ(failed.value(QStringLiteral("image")).toArray(), (QJsonArray{3072, 2048}));
    EXPECT_EQ(failed.value(QStringLiteral("level")).toInt(), 3);
    EXPECT_LT(failed.value(QStringLiteral("state")).toInt(), 0);
    // The eight are source, image, client, scale, offset, base, level and state. A new member of
    // the form needs this count raised.
    EXPECT_EQ(failed.keys().size(), 8);
}

TEST(DumpWriter, OverlayTextsKeepTheirOrderTextAndRectangleAsXYWidthHeight)
{
    // The rectangles go in as left, top, right, bottom. The first, 11, 462, 311, 478, must come
    // out as 11, 462, 300, 16. The empty text checks that entries are kept, so positions in the
    // output match the input.
    const std::vector<DrawnViewText> texts{
        {u"( GPS: 47\u00B058\u203259.12\u2033 N; 15\u00B00\u20320.00\u2033 E; 151.2 m )", {11, 462, 311, 478}},
        {u"", {0, 0, 0, 0}},
        {u"10 m", {-4, 30, 96, 50}}};
    const QJsonArray out = overlayTextsJson(texts);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].toObject().value(QStringLiteral("text")).toString(),
              QString::fromUtf16(u"( GPS: 47\u00B058\u203259.12\u2033 N; 15\u00B00\u20320.00\u2033 E; 151.2 m )"));
    EXPECT_EQ(out[0].toObject().value(QStringLiteral("rect")).toArray(), (QJsonArray{11, 462, 300, 16}));
    EXPECT_EQ(out[1].toObject().value(QStringLiteral("text")).toString(), QString());
    EXPECT_EQ(out[2].toObject().value(QStringLiteral("rect")).toArray(), (QJsonArray{-4, 30, 100, 20}));
    // QJsonObject returns its keys in sorted order, so this list states the exact set of members
    // and not the order of insertion.
    EXPECT_EQ(out[2].toObject().keys(), (QStringList{QStringLiteral("rect"), QStringLiteral("text")}));
}

TEST(Gallery, FilesMustBeSmallStrictJsonObjectsOfTheControlsForm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Returns the path after the QFile has gone out of scope, which closes and flushes it, so the
    // reader finds all the bytes. The check is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
    };
    // Two valid forms, then one refusal per rule: no content, no JSON, an array at the top, data
    // after the object, a missing colon, 5000 nested arrays, and a string of 16777217 bytes, one
    // more than 16 MiB.
    const Case cases[] = {
        {"empty-object.json", "{}", true},
        {"spaced.json", " \n{ }\n", true},
        {"empty.json", "", false},
        {"text.json", "hello", false},
        {"array.json", "[{}]", false},
        {"trailing.json", "{} {}", false},
        {"lenient.json", "{\"a\" 1}", false},
        {"deep.json", QByteArray(5000, '[') + QByteArray(5000, ']'), false},
        {"large.json", "{\"a\": \"" + QByteArray((16 << 20) + 1, 'x') + "\"}", false},
    };
    for (const Case& c : cases) {
        QJsonObject object;
        QString reason;
        EXPECT_EQ(readGalleryFile(write(c.name, c.bytes), object, reason), c.ok) << c.name;
        // The reason is empty exactly when the file is accepted. It is declared anew for each
        // case, so text from an earlier refusal cannot satisfy this.
        EXPECT_EQ(reason.isEmpty(), c.ok) << c.name;
    }
    QJsonObject object;
    QString reason;
    EXPECT_FALSE(readGalleryFile(dir.filePath(QStringLiteral("none.json")), object, reason));

    for (const char* name : {"about", "style"}) {
        const GalleryControl* control = findGalleryControl(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        // A control's check answers with an empty string for an object that fits and with a reason
        // otherwise. These two controls take no "rows", so an unknown member is refused rather
        // than ignored.
        EXPECT_TRUE(control->check(QJsonObject{}).isEmpty()) << name;
        EXPECT_FALSE(control->check(QJsonObject{{QStringLiteral("rows"), 3}}).isEmpty()) << name;
    }
    EXPECT_EQ(findGalleryControl(QStringLiteral("dial")), nullptr);
}

TEST(Gallery, TreeFilesHoldOneRootOfNamedItemsWithCountsAndCells)
{
    const GalleryControl* tree = findGalleryControl(QStringLiteral("tree"));
    ASSERT_NE(tree, nullptr);
    // Items nested deeper than the tree allows.
    QByteArray deep = "{\"root\": ";
    // Seventy nested items and a leaf make 71 levels. Each opening adds an object and a list, and
    // the second loop closes both; the text must stay valid JSON, or the case would be refused for
    // having no root.
    for (int i = 0; i < 70; ++i)
        deep += "{\"name\": \"n\", \"children\": [";
    deep += "{\"name\": \"leaf\"}";
    for (int i = 0; i < 70; ++i)
        deep += "]}";
    deep += "}";
    struct Case {
        const char* what;
        QByteArray text;
        bool ok;
    };
    // The refused cases each break one rule in an otherwise fitting file, so a wrong result points
    // at that rule. In the flag case 256 is the first value that does not fit a byte.
    const Case cases[] = {
        {"a named root", R"({"root": {"name": "r"}})", true},
        {"every member", R"({"divider": 120, "showRoot": true, "root": {"name": "r", "value": "v", "id": 4,
            "lines": 2, "expanded": true, "childrenFirst": true, "drag": false, "children": [{"name": "c"}],
            "cells": {"name": [[1, 0]], "value": [[101, 6], [0, 5]], "hint": 101}}})",
         true},
        {"no root", R"({"divider": 10})", false},
        {"a root without a name", R"({"root": {"value": "v"}})", false},
        {"negative lines", R"({"root": {"name": "r", "lines": -1}})", false},
        {"fractional lines", R"({"root": {"name": "r", "lines": 1.5}})", false},
        {"an unknown member", R"({"root": {"name": "r", "colour": 3}})", false},
        {"a cell that is no pair", R"({"root": {"name": "r", "cells": {"name": [[1]]}}})", false},
        {"a flag past a byte", R"({"root": {"name": "r", "cells": {"value": [[1, 256]]}}})", false},
        {"children that are no list", R"({"root": {"name": "r", "children": {"name": "c"}}})", false},
        {"too deep", deep, false},
    };
    for (const Case& c : cases) {
        // Text that does not parse becomes an empty object here and is then refused like a file
        // without a root. A typing slip in a refused case would therefore go unnoticed.
        const QJsonObject file = QJsonDocument::fromJson(c.text).object();
        // The check runs a second time to put its reason into the failure message, which helps
        // when a file that should fit is refused.
        EXPECT_EQ(tree->check(file).isEmpty(), c.ok) << c.what << ": " << tree->check(file).toStdString();
    }
}

} // namespace
} // namespace vm::vmwin

#include "dump_writer_test.moc"
