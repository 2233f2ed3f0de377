/*
 * Sends hand-made drag events straight to widgets and checks what a WindowDropTarget takes,
 * refuses and passes on. The fixture's helpers build the file data, send one event and reduce Qt's
 * answer to a bool, while the handler appends each list of paths to a record compared later. The
 * answer to a move or a drop depends on the entry before it, so the order of the sends matters.
 * The last test goes through the viewports of two HTML dialogs, whose targets share one page
 * handler.
 */
#include "applications/ui/qt/window_drop_target.h"

#include "applications/app/jobs/imports/file_drop.h"
#include "applications/ui/qt/html_dialog.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

// Names starting with "http" become remote URLs and the others file URLs, so one list can mix
// both; an empty list gives data that names no file. An event keeps only a raw pointer to the
// result, which must therefore outlive the send.
std::unique_ptr<QMimeData> filesData(const QStringList& names)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& name : names)
        urls.push_back(name.startsWith(QStringLiteral("http")) ? QUrl(name) : QUrl::fromLocalFile(name));
    data->setUrls(urls);
    return data;
}

class WindowDropTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        window_ = std::make_unique<QWidget>();
    }

    // sendEvent delivers synchronously, so the event on the stack holds the answer when it
    // returns. The source offers copy and move; the entry counts as taken only if the target also
    // settled on copy.
    bool enter(const QMimeData& data)
    {
        QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &event);
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    }
    bool drop(const QMimeData& data)
    {
        QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &event);
        return event.isAccepted();
    }
    static bool enterOn(QWidget* widget, const QMimeData& data)
    {
        QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    }
    static bool moveOn(QWidget* widget, const QMimeData& data)
    {
        QDragMoveEvent event(QPoint(12, 12), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    }
    static void leaveOn(QWidget* widget)
    {
        QDragLeaveEvent event;
        QApplication::sendEvent(widget, &event);
    }
    // Stricter than drop(): the action must be copy as well.
    static bool dropOn(QWidget* widget, const QMimeData& data)
    {
        QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    }
    // The handler captures this fixture by pointer, so whatever stores it must let go of it before
    // the fixture dies.
    WindowDropTarget::DropHandler recorder()
    {
        return [this](const std::vector<std::u16string>& paths) {
            dropped_.push_back(paths);
            return S_OK;
        };
    }

    std::unique_ptr<QWidget> window_;
    std::vector<std::vector<std::u16string>> dropped_;
    bool enabled_ = true;
};

TEST_F(WindowDropTargetTest, TakesOnlyLocalFilesOfOneCategoryAndHandsThemOn)
{
    // The target is a local and so dies before the fixture's window_. It reads enabled_ through
    // the last lambda, so flipping the flag later changes its answer without making a new target.
    WindowDropTarget target(
        window_.get(),
        [this](const std::vector<std::u16string>& paths) {
            dropped_.push_back(paths);
            return S_OK;
        },
        [this] { return enabled_; });
    // A new QWidget accepts no drops, so making the target must have turned them on.
    EXPECT_TRUE(window_->acceptDrops());

    struct Case {
        QStringList files;
        std::int32_t category;
    };
    const Case cases[] = {
        {{"/data/f.vmproj"}, kDropProject},
        {{"/data/a.vmalign", "/data/a.xmp", "/data/b.VMALIGN"}, kDropComponents},
        {{"/data/run.vmcmd"}, kDropCommandFiles},
        {{"/data/f.vmproj", "/data/a.vmalign"}, kDropNotImportable}, // two categories
        {{"/data/notes.txt"}, kDropNotImportable}, // sidecars only
        {{"/data/README"}, kDropNotImportable},
        {{"/data/f.vmproj", "http://127.0.0.1/g.vmproj"}, kDropNotImportable}, // not all local
        {{}, kDropNotImportable},
    };
    // The entry has to come before the drop, which is judged by it. In the second row the .xmp
    // file goes along with two .vmalign files, one in capitals, and the three count as components;
    // the .txt file alone gives no category.
    for (const Case& c : cases) {
        const auto data = filesData(c.files);
        EXPECT_EQ(target.dropCategory(data.get()), c.category) << c.files.join(",").toStdString();
        EXPECT_EQ(enter(*data), c.category != kDropNotImportable) << c.files.join(",").toStdString();
        EXPECT_EQ(drop(*data), c.category != kDropNotImportable) << c.files.join(",").toStdString();
    }
    // One handler call for each accepted drop, with the paths in the order and letter case given.
    // The five refused rows leave no entry.
    const std::vector<std::vector<std::u16string>> expected{
        {u"/data/f.vmproj"}, {u"/data/a.vmalign", u"/data/a.xmp", u"/data/b.VMALIGN"}, {u"/data/run.vmcmd"}};
    EXPECT_EQ(dropped_, expected);

    // A disabled target refuses every drag and hands nothing on.
    enabled_ = false;
    const auto project = filesData({"/data/f.vmproj"});
    EXPECT_FALSE(enter(*project));
    EXPECT_FALSE(drop(*project));
    EXPECT_EQ(dropped_.size(), 3u);
}

TEST_F(WindowDropTargetTest, AGoneTargetLeavesTheWindowsDragsAlone)
{
    {
        // The inner block ends the target while the window lives on, so the drop sent afterwards
        // must not reach the handler.
        WindowDropTarget target(window_.get(), [this](const std::vector<std::u16string>& paths) {
            dropped_.push_back(paths);
            return S_OK;
        });
    }
    const auto project = filesData({"/data/f.vmproj"});
    EXPECT_FALSE(drop(*project));
    EXPECT_TRUE(dropped_.empty());
}

TEST_F(WindowDropTargetTest, WhetherFilesAreTakenBelongsToOneDrag)
{
    WindowDropTarget target(window_.get(), recorder());
    QWidget* w = window_.get();
    const auto project = filesData({"/data/f.vmproj"});
    const auto mixed = filesData({"/data/f.vmproj", "/data/a.vmalign"});

    // A drop that no drag entered is refused.
    EXPECT_FALSE(dropOn(w, *project));
    // Taken at the entry: the moves and the drop follow it.
    EXPECT_TRUE(enterOn(w, *project));
    EXPECT_TRUE(target.accepted());
    EXPECT_TRUE(moveOn(w, *project));
    EXPECT_TRUE(dropOn(w, *project));
    EXPECT_FALSE(target.accepted());
    // Cleared after the drop: a second drop of the same drag is refused.
    EXPECT_FALSE(dropOn(w, *project));
    // Cleared when the drag leaves.
    EXPECT_TRUE(enterOn(w, *project));
    leaveOn(w);
    EXPECT_FALSE(target.accepted());
    EXPECT_FALSE(moveOn(w, *project));
    EXPECT_FALSE(dropOn(w, *project));
    // A refused entry refuses the moves and the drop, and the next drag
    // is judged afresh.
    EXPECT_FALSE(enterOn(w, *mixed));
    EXPECT_FALSE(moveOn(w, *mixed));
    EXPECT_FALSE(dropOn(w, *mixed));
    EXPECT_TRUE(enterOn(w, *project));
    EXPECT_TRUE(dropOn(w, *project));
    // Of the six drops sent above, only the two that followed a taken entry are recorded.
    EXPECT_EQ(dropped_, (std::vector<std::vector<std::u16string>>{{u"/data/f.vmproj"}, {u"/data/f.vmproj"}}));
}

TEST_F(WindowDropTargetTest, AnHtmlViewTakesDropsLikeTheMainWindowWhileTheFrameLives)
{
    DHTMLDialog first;
    DHTMLDialog second;
    // Drags are sent to the viewport, since that is the widget accepting the drops.
    QWidget* surface = first.browser()->viewport();
    QWidget* other = second.browser()->viewport();
    EXPECT_TRUE(surface->acceptDrops());
    const auto scan = filesData({"/data/room.ptx", "/data/room.xmp"});

    // No frame: every drag is refused.
    setPageDropHandler({});
    EXPECT_FALSE(enterOn(surface, *scan));
    EXPECT_FALSE(dropOn(surface, *scan));

    // This handler is kept outside the fixture but points into it, so clearing it further down
    // also stops it from outliving the test.
    setPageDropHandler(recorder());
    EXPECT_TRUE(enterOn(surface, *scan));
    EXPECT_TRUE(moveOn(surface, *scan));
    // Each view has a target of its own: the drag over one is not the
    // other's.
    EXPECT_TRUE(first.browser()->dropTarget().accepted());
    EXPECT_FALSE(second.browser()->dropTarget().accepted());
    EXPECT_TRUE(dropOn(surface, *scan));
    EXPECT_EQ(dropped_, (std::vector<std::vector<std::u16string>>{{u"/data/room.ptx", u"/data/room.xmp"}}));

    // The frame gone: refused again, nothing handed on.
    setPageDropHandler({});
    // The second view has not been entered before; its refusal shows that the one cleared handler
    // governs it too.
    EXPECT_FALSE(enterOn(other, *scan));
    EXPECT_FALSE(dropOn(other, *scan));
    EXPECT_EQ(dropped_.size(), 1u);
    // With no handler set, the direct call reports an error instead of succeeding without effect.
    EXPECT_EQ(dropOnPage({u"/data/room.ptx"}), E_UNEXPECTED);
}

} // namespace
} // namespace vm
