/*
 * Builds the icon lists on first use and hands out the same list objects from then on, while the
 * single icons are made anew at each call. Every route to an embedded picture registers the
 * resources first, either inside themed() or by calling ensureResources() directly. Positions in
 * the initializers become the 1-based indexes of ImageList, so their order is part of the
 * interface.
 */
#include "app/ui/imagelists.h"

// The pictures live in a resource inside a static library, which must be
// registered by hand before the first use.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace {

struct ResourceInit {
    // Q_INIT_RESOURCE does not work inside a namespace, so the constructor goes through the global
    // function above.
    ResourceInit() { initResources(); }
};

void ensureResources()
{
    static ResourceInit once;
}

QIcon themed(const char* themeName, const char* fallback)
{
    ensureResources();
    const QIcon own(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(fallback)));
    return QIcon::fromTheme(QLatin1String(themeName), own);
}

// The fourth entry is icon(4) in both lists built from this. imageList1() appends to these ten, so
// an eleventh entry here would move its server, folder and open folder from 11, 12 and 13 to 12,
// 13 and 14.
QList<QIcon> fileIcons()
{
    return {
        themed("image-x-generic", "file-picture"),   // 1
        themed("text-html", "file-web"),             // 2
        themed("text-x-generic", "file-text"),       // 3
        themed("image-gif", "file-gif"),  // 4: no theme name tells it from 1
        themed("text-x-script", "file-script"),      // 5
        themed("audio-x-generic", "file-sound"),     // 6
        themed("package-x-generic", "file-archive"), // 7
        themed("video-x-generic", "file-video"),     // 8
        themed("application-x-executable", "file-program"),  // 9
        themed("unknown", "file-other"),  // 10
    };
}

}  // namespace

namespace images {

const ImageList& imageList1()
{
    static const ImageList list = [] {
        QList<QIcon> icons = fileIcons();
        icons << themed("network-server", "server") << themed("folder", "folder")
              << themed("folder-open", "folder-open");
        return ImageList(QSize(16, 16), icons);
    }();
    return list;
}

const ImageList& imageList4()
{
    static const ImageList list(QSize(32, 32), fileIcons());
    return list;
}

const ImageList& imageList5()
{
    static const ImageList list(QSize(16, 16),
                                {themed("network-connect", "tb-connect"),
                                 themed("network-disconnect", "tb-disconnect"),
                                 themed("view-refresh", "tb-refresh"),
                                 themed("go-up", "tb-upload"),
                                 themed("go-down", "tb-download"),
                                 themed("folder-new", "tb-newfolder"),
                                 themed("edit-delete", "tb-delete"),
                                 themed("help-about", "tb-about")});
    return list;
}

QIcon profileRoot() { ensureResources(); return QIcon(QStringLiteral(":/icons/tree-profiles.svg")); }
QIcon profile() { ensureResources(); return QIcon(QStringLiteral(":/icons/tree-profile.svg")); }
QIcon logo() { ensureResources(); return QIcon(QStringLiteral(":/icons/logo.svg")); }
QIcon banner() { ensureResources(); return QIcon(QStringLiteral(":/icons/banner.svg")); }

QIcon padlock()
{
    // Tried in turn: the theme's symbolic lock, its security-high icon, then the embedded
    // padlock.svg.
    return QIcon::fromTheme(QStringLiteral("channel-secure-symbolic"), themed("security-high", "padlock"));
}

}  // namespace images
