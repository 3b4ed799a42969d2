// The cloud-sync pane of the preferences window while cloud sync is not built: a page that says
// so, in the place and under the name the sync pane takes.

#include "app/preferences/PWPreferencesModule.h"
#include "app/preferences/THPreferencesPanes.h"

#include "platform/THLocalization.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

class THPreferencesCloudPlaceholder : public PWPreferencesModule {
public:
    QString title() const override { return THLocalized(QStringLiteral("PreferencesTitleCloud")); }
    QString identifier() const override { return QStringLiteral("THPreferencesCloudPane"); }
    QIcon image() const override { return QIcon(QStringLiteral(":/icons/preferences_cloud.svg")); }

protected:
    QWidget *makeView() override
    {
        auto *view = new QWidget;
        view->setObjectName(QStringLiteral("PreferencesCloud"));
        auto *layout = new QVBoxLayout(view);
        layout->setContentsMargins(20, 20, 20, 20);
        auto *label = new QLabel(THLocalized(QStringLiteral("PreferencesCloudNotBuilt")));
        label->setObjectName(QStringLiteral("cloudNotBuiltLabel"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        view->setMinimumSize(480, 160);
        return view;
    }
};

}

PWPreferencesModule *makeCloudPreferencesPane(THWindowController *)
{
    return new THPreferencesCloudPlaceholder;
}
