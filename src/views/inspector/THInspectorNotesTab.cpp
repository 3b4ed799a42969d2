/*
 * Shows the notes and signature of the edited dives in widgets that page() builds on first use.
 * refresh() loads the values and remembers the notes it showed; commitEditing(), run when the text
 * view loses the focus, compares the text with that and writes it to every edited dive as one undo
 * step. The signature takes a separate path: clearing touches the view alone, and saveSignature()
 * writes to the dives. The font belongs to the settings, not to a dive, and is read back at each
 * refresh.
 */
#include "THInspectorNotesTab.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities+Interface.h"
#include "views/inspector/THInspectorBinding.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/inspector/THSignatureView.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {
const QString fontKey = QStringLiteral("preferenceNotesFont");
}

THInspectorNotesTab::THInspectorNotesTab(THViewControllerInspector *inspector)
    : QObject(inspector), m_inspector(inspector)
{
}

QWidget *THInspectorNotesTab::page()
{
    // Built once, so the connections and the event filter below are not doubled by later calls.
    if (m_page)
        return m_page;
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("tabNotes"));
    auto *layout = new QVBoxLayout(m_page);
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("textViewNotes"));
    // QPlainTextEdit has no signal for losing the focus, so the tab watches its events to know
    // when to commit.
    m_notes->installEventFilter(this);
    layout->addWidget(m_notes, 3);
    auto *fontRow = new QHBoxLayout;
    fontRow->addStretch(1);
    m_font = new QPushButton(QStringLiteral("Font..."));
    m_font->setObjectName(QStringLiteral("buttonNotesFont"));
    fontRow->addWidget(m_font);
    layout->addLayout(fontRow);
    layout->addWidget(new QLabel(QStringLiteral("Signature")));
    m_signature = new THSignatureView;
    m_signature->setDrawSigLines(true);
    m_signature->setMinimumHeight(110);
    layout->addWidget(m_signature, 2);
    auto *buttons = new QHBoxLayout;
    auto *clear = new QPushButton(QStringLiteral("Clear"));
    clear->setObjectName(QStringLiteral("buttonClearSignature"));
    auto *save = new QPushButton(QStringLiteral("Save Signature"));
    save->setObjectName(QStringLiteral("buttonSaveSignature"));
    buttons->addStretch(1);
    buttons->addWidget(clear);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(clear, &QPushButton::clicked, this, [this] { clearSignature(); });
    connect(save, &QPushButton::clicked, this, [this] { saveSignature(); });
    connect(m_font, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QFont font = QFontDialog::getFont(&ok, m_notes->font(), m_page, QStringLiteral("Notes Font"));
        if (ok)
            userChoseFont(font);
    });
    return m_page;
}

QFont THInspectorNotesTab::defaultNotesFont()
{
    if (QFontDatabase::hasFamily(QStringLiteral("Andale Mono")))
        return QFont(QStringLiteral("Andale Mono"), 14);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(14);
    return font;
}

// The returned font can be used in either case; found tells a remembered one from the fallback.
QFont THInspectorNotesTab::storedNotesFont(bool *found)
{
    *found = false;
    const QVariant stored = THSettings::shared().value(fontKey);
    // Only a font description is read; anything else (an archive of another version, a number)
    // gives the default font.
    if (stored.typeId() != QMetaType::QString)
        return defaultNotesFont();
    QFont font;
    const QString description = stored.toString();
    if (description.isEmpty() || !font.fromString(description) || font.family().isEmpty())
        return defaultNotesFont();
    *found = true;
    return font;
}

void THInspectorNotesTab::setFont()
{
    page();
    bool found = false;
    const QFont font = storedNotesFont(&found);
    if (found)
        THLog(QStringLiteral("[VCD] Setting user-specified font %1").arg(font.toString()));
    // Recorded so that textViewDidChangeTypingAttributes() can tell a newly chosen font from one
    // merely applied here.
    m_lastFont = font;
    m_haveLastFont = true;
    m_notes->setFont(font);
}

void THInspectorNotesTab::userChoseFont(const QFont &font)
{
    page();
    m_notes->setFont(font);
    textViewDidChangeTypingAttributes();
}

void THInspectorNotesTab::textViewDidChangeTypingAttributes()
{
    // Comparing with the applied font keeps a default that was only shown from being stored as a
    // choice. Until setFont() has run there is nothing to compare with, and nothing is stored.
    if (m_haveLastFont && m_notes->font() != m_lastFont)
        THSettings::shared().setValue(fontKey, m_notes->font().toString());
}

// Typing not yet committed is replaced here, and commitEditing() writes to whatever dives are
// current, so it has to run before the selection changes.
void THInspectorNotesTab::refresh()
{
    page();
    const QList<THDive *> dives = m_inspector->dives();
    // The signature: one dive's, editable; otherwise empty with its editability left as it is.
    if (dives.size() == 1) {
        m_signature->setSignature(dives.first()->valueForKey(THDiveKeys::signature).toString());
        m_signature->setEditable(true);
    } else {
        m_signature->setSignature(QString());
    }
    // The notes the dives share, or the placeholder when they differ.
    bool multiple = false;
    // toString() turns missing notes into empty text, so a dive without notes and one with empty
    // notes count as the same.
    const QVariant common = THInspectorBinding::commonValue(
        dives, [](THDive *dive) { return QVariant(dive->valueForKey(THDiveKeys::notes).toString()); }, &multiple);
    m_shownNotes = common.toString();
    m_notesMultiple = multiple;
    {
        // Loading must not look like typing: the change signals are held back, and the modified
        // flag, which commitEditing() goes by, is cleared.
        const QSignalBlocker block(m_notes);
        m_notes->setPlainText(m_shownNotes);
        m_notes->document()->setModified(false);
    }
    m_notes->setPlaceholderText(multiple ? THInspectorBinding::multipleValuesText() : QString());
    m_notes->setEnabled(!dives.isEmpty());
    setFont();
}

void THInspectorNotesTab::commitEditing()
{
    // The text view is null until page() has run, and a commit may be asked for before that.
    if (!m_notes || !m_notes->document()->isModified())
        return;
    // Cleared before the write, so a second commit of the same typing, or one set off by the write
    // itself, returns at once.
    m_notes->document()->setModified(false);
    const QList<THDive *> dives = m_inspector->dives();
    const QString text = m_notes->toPlainText();
    // Text that ends as it began is not written when the dives shared it. When they differed it is
    // written even if empty: two dives with "Reef" and "Wreck" both lose their notes if the diver
    // types a letter and deletes it again.
    if (dives.isEmpty() || (text == m_shownNotes && !m_notesMultiple))
        return;
    // The typing since the field took the focus is one step.
    THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), QStringLiteral("Notes"), [&] {
        // Empty text is stored as no value rather than as an empty string.
        for (THDive *dive : dives)
            dive->setValueForKey(THDiveKeys::notes, text.isEmpty() ? QVariant() : QVariant(text));
    });
    // All the dives now hold this text, so the next commit compares with it.
    m_shownNotes = text;
    m_notesMultiple = false;
}

bool THInspectorNotesTab::eventFilter(QObject *watched, QEvent *event)
{
    // The focus is also lost to a menu or another window, so a commit can come in the middle of
    // the diver's writing.
    if (watched == m_notes && event->type() == QEvent::FocusOut)
        commitEditing();
    return QObject::eventFilter(watched, event);
}

void THInspectorNotesTab::handleDeleteForNotes()
{
    page();
    QTextCursor cursor = m_notes->textCursor();
    // A block is a whole paragraph, so wrapped lines above the insertion point go too. With the
    // insertion point after "Calm " in "Calm sea", "sea" is left; at the start of a block nothing
    // is removed.
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // textCursor() returns a copy, so the moved cursor has to be set back.
    m_notes->setTextCursor(cursor);
}

bool THInspectorNotesTab::saveSignature()
{
    const QList<THDive *> dives = m_inspector->dives();
    if (dives.isEmpty())
        return false;
    if (dives.size() > 1) {
        // Saving over several dives replaces every one of their signatures: ask first.
        THInterfaceHost *host = THUtilities::interfaceHost();
        // With no host the question cannot be asked, and an unasked question counts as a no.
        if (!host)
            return false;
        THInterfaceHost::Alert alert;
        alert.messageText = QStringLiteral("Save this signature into %1 dives?").arg(dives.size());
        alert.informativeText = QStringLiteral("The signatures these dives have now are replaced.");
        alert.buttons = {QStringLiteral("Save"), QStringLiteral("Cancel")};
        // The answer is an index into the buttons above: 0 is Save, and anything else leaves the
        // dives as they are.
        if (host->runModalAlert(alert).button != 0)
            return false;
    }
    // An empty signature is written as no value, so Clear followed by Save Signature takes the
    // signature off the dives.
    const QString signature = m_signature->signature();
    THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), QStringLiteral("Signature"), [&] {
        for (THDive *dive : dives)
            dive->setValueForKey(THDiveKeys::signature, signature.isEmpty() ? QVariant() : QVariant(signature));
    });
    return true;
}

// The dives keep their signatures until saveSignature() is called.
void THInspectorNotesTab::clearSignature()
{
    m_signature->setSignature(QString());
}
