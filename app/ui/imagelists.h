#pragma once
// The picture lists of the main window. Indexes are 1-based and keep their
// meaning whatever picture stands behind them.

#include <QIcon>
#include <QList>
#include <QSize>

class ImageList {
public:
    ImageList(QSize size, QList<QIcon> icons) : m_size(size), m_icons(std::move(icons)) {}
    QIcon icon(int index) const
    {
        return index >= 1 && index <= m_icons.size() ? m_icons.at(index - 1) : QIcon();
    }
    int count() const { return int(m_icons.size()); }
    QSize size() const { return m_size; }

private:
    QSize m_size;
    QList<QIcon> m_icons;
};

namespace images {
const ImageList& imageList1();  // 13 small pictures: file types, tree root, folder, open folder
const ImageList& imageList4();  // 10 large pictures: file types
const ImageList& imageList5();  // 8 toolbar pictures
QIcon profileRoot();            // site manager tree: the root
QIcon profile();                // site manager tree: a profile
QIcon logo();
QIcon banner();
QIcon padlock();                // the connection is encrypted
}  // namespace images
