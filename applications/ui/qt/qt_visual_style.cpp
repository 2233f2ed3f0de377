#include "applications/ui/qt/qt_visual_style.h"

#include "applications/ui/visual_style.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>

namespace vm {

namespace {

QColor toQColor(StyleRgb colour) { return QColor(colour.r, colour.g, colour.b); }

QPalette::ColorRole paletteRole(StylePaletteRole role)
{
    switch (role) {
    case StylePaletteRole::Window:
        return QPalette::Window;
    case StylePaletteRole::WindowText:
        return QPalette::WindowText;
    case StylePaletteRole::Base:
        return QPalette::Base;
    case StylePaletteRole::AlternateBase:
        return QPalette::AlternateBase;
    case StylePaletteRole::ToolTipBase:
        return QPalette::ToolTipBase;
    case StylePaletteRole::ToolTipText:
        return QPalette::ToolTipText;
    case StylePaletteRole::Text:
        return QPalette::Text;
    case StylePaletteRole::Button:
        return QPalette::Button;
    case StylePaletteRole::ButtonText:
        return QPalette::ButtonText;
    case StylePaletteRole::BrightText:
        return QPalette::BrightText;
    case StylePaletteRole::Light:
        return QPalette::Light;
    case StylePaletteRole::Midlight:
        return QPalette::Midlight;
    case StylePaletteRole::Mid:
        return QPalette::Mid;
    case StylePaletteRole::Dark:
        return QPalette::Dark;
    case StylePaletteRole::Shadow:
        return QPalette::Shadow;
    case StylePaletteRole::Highlight:
        return QPalette::Highlight;
    case StylePaletteRole::HighlightedText:
        return QPalette::HighlightedText;
    case StylePaletteRole::Link:
        return QPalette::Link;
    }
    return QPalette::NoRole;
}

} // namespace

QString visualStyleSheetText() { return QString::fromStdString(visualStyleSheet()); }

QPalette visualStylePalette()
{
    QPalette palette;
    // Active and inactive alike: a selection keeps its colour when its
    // window loses the focus.
    for (const StylePaletteEntry& entry : stylePaletteEntries())
        if (!entry.disabled)
            palette.setColor(paletteRole(entry.role), toQColor(styleColour(entry.path)));
    for (const StylePaletteEntry& entry : stylePaletteEntries())
        if (entry.disabled)
            palette.setColor(QPalette::Disabled, paletteRole(entry.role), toQColor(styleColour(entry.path)));
    return palette;
}

HRESULT applyVisualStyle(QApplication& app)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return applyVisualStyle(app, screen ? screen->depth() : 32);
}

HRESULT applyVisualStyle(QApplication& app, int depthBits)
{
    // Qt 6.4 does not tell whether the desktop runs a high-contrast theme
    // (QStyleHints::colorScheme arrives with 6.5 and knows only light and
    // dark), so only the screen depth can keep the toolkit's own colours
    // here; a high-contrast desktop gets the dark style too.
    constexpr bool highContrast = false;
    if (!visualStyleApplies(depthBits, highContrast))
        return S_FALSE;
    // Once a sheet is set the application's style is the sheet's wrapper,
    // which has no name, so the application remembers that it has Fusion.
    static const char* const kFusionSet = "veldmarkFusionStyle";
    if (!app.property(kFusionSet).toBool()) {
        QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
        if (!fusion)
            return E_FAIL;
        QApplication::setStyle(fusion);
        app.setProperty(kFusionSet, true);
    }
    QApplication::setPalette(visualStylePalette());
    const QString sheet = visualStyleSheetText();
    if (app.styleSheet() != sheet)
        app.setStyleSheet(sheet);
    return S_OK;
}

} // namespace vm
