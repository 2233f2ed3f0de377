// The one QApplication of a widgets-tier test program, made on first use
// (the tier's environment picks the offscreen platform, 96 dpi and scale 1).
#pragma once

#include <QApplication>

namespace vm {

inline QApplication& qtTestApplication()
{
    static int argc = 1;
    static char name[] = "vm_widgets_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return new QApplication(argc, argv);
    }();
    return *application;
}

} // namespace vm
