#pragma once

#include "views/inspector/THViewControllerInspector.h"

#include <QFont>

class QPlainTextEdit;
class QPushButton;
class THSignatureView;

// The Notes tab: the dives' notes in a text view whose font the diver chooses (remembered as
// "preferenceNotesFont", a QFont description), and the signature of a single dive with Save and
// Clear.
class THInspectorNotesTab : public QObject, public THInspectorTab {
    Q_OBJECT
public:
    explicit THInspectorNotesTab(THViewControllerInspector *inspector);

    QWidget *page() override;
    // The notes of the dives, the signature (one dive) and the remembered font.
    void refresh() override;
    void commitEditing() override;

    QPlainTextEdit *textViewNotes() const { return m_notes; }
    THSignatureView *signatureView() const { return m_signature; }

    // The stored font, or "Andale Mono" 14 (else the system font at 14) when none is stored or it
    // cannot be read; applied to the notes.
    void setFont();
    static QFont defaultNotesFont();
    static QFont storedNotesFont(bool *found);
    QFont lastNotesFont() const { return m_lastFont; }
    // A font the diver chose for the notes: shown and remembered.
    void userChoseFont(const QFont &font);
    // Deletes from the insertion point to the beginning of its line (the dive list's Delete
    // command while this tab is shown).
    void handleDeleteForNotes();

    // Writes the view's signature into every edited dive (one undo step); with several dives the
    // diver is asked first. False when nothing was written.
    bool saveSignature();
    void clearSignature();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void textViewDidChangeTypingAttributes();

    THViewControllerInspector *m_inspector;
    QWidget *m_page = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    THSignatureView *m_signature = nullptr;
    QPushButton *m_font = nullptr;
    QFont m_lastFont;
    bool m_haveLastFont = false;
    QString m_shownNotes;
    bool m_notesMultiple = false;
};
