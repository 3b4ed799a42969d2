#pragma once

#include <QString>
#include <QUrl>

// One file handed to the preview panel: where it is and the title the panel shows for it (the
// file's name when the title is empty).
class THQuickLookItem {
public:
    THQuickLookItem() = default;
    THQuickLookItem(QUrl url, QString title) : m_url(std::move(url)), m_title(std::move(title)) {}

    const QUrl &previewItemURL() const { return m_url; }
    void setPreviewItemURL(const QUrl &url) { m_url = url; }
    const QString &previewItemTitle() const { return m_title; }
    void setPreviewItemTitle(const QString &title) { m_title = title; }

private:
    QUrl m_url;
    QString m_title;
};
