// The designer plugin as Qt loads it: from its file, through Qt's interfaces only.
#ifdef QVN_DESIGNER_PLUGIN

#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#include <QtDesigner/QDesignerPropertySheetExtension>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionManager>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QTimer>
#include <QUiLoader>

#include "support/WidgetApp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>


namespace {

QApplication &App() { return qvn::test::WidgetApp(); }

QDesignerCustomWidgetCollectionInterface *Plugin()
{
    App();
    static QPluginLoader loader(QStringLiteral(QVN_DESIGNER_PLUGIN));
    auto *plugin = qobject_cast<QDesignerCustomWidgetCollectionInterface *>(loader.instance());
    EXPECT_NE(plugin, nullptr) << loader.errorString().toStdString();
    return plugin;
}

QDesignerCustomWidgetInterface *Entry(const QString &ClassName)
{
    for (QDesignerCustomWidgetInterface *entry : Plugin()->customWidgets())
        if (entry->name() == ClassName)
            return entry;
    ADD_FAILURE() << "no palette entry " << ClassName.toStdString();
    return nullptr;
}

// The component a form names Name (a tile and its component share the name).
QObject *ComponentNamed(QObject *Form, const QString &Name, const char *ClassName)
{
    for (QObject *object : Form->findChildren<QObject *>(Name))
        if (object->inherits(ClassName) && !object->inherits("qvn::ComponentTile"))
            return object;
    return nullptr;
}

// Answers the next modal dialog that opens while it lives (Answer sees it and closes it).
class DialogAnswer {
public:
    explicit DialogAnswer(std::function<void(QDialog *)> Answer)
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this, Answer] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            FTimer.stop();
            Answer(dialog);
        });
        FTimer.start(10);
    }

private:
    QTimer FTimer;
};

// The form editor's side, as far as the plugin needs it: the extension manager.
struct FormEditor {
    struct Interface : QDesignerFormEditorInterface {
        Interface() { setExtensionManager(new QExtensionManager(this)); }
    } Core;
    FormEditor() { Plugin()->customWidgets().first()->initialize(&Core); }
    QDesignerTaskMenuExtension *TaskMenu(QWidget *Widget)
    {
        return qt_extension<QDesignerTaskMenuExtension *>(Core.extensionManager(), Widget);
    }
    QDesignerPropertySheetExtension *Sheet(QWidget *Widget)
    {
        return qt_extension<QDesignerPropertySheetExtension *>(Core.extensionManager(), Widget);
    }
};

QAction *ActionNamed(QDesignerTaskMenuExtension *Menu, const QString &Name)
{
    for (QAction *action : Menu->taskActions())
        if (action->objectName() == Name)
            return action;
    return nullptr;
}

// The form editor itself, headless, with the plugin found where Qt looks for it.
// Kept for the whole program: the form editor is not made to be taken down.
QDesignerFormEditorInterface &FullFormEditor()
{
    static QDesignerFormEditorInterface *core = [] {
        App();
        QDir plugins = QFileInfo(QStringLiteral(QVN_DESIGNER_PLUGIN)).dir();
        plugins.cdUp();
        QCoreApplication::addLibraryPath(plugins.absolutePath());
        QDesignerFormEditorInterface *editor = QDesignerComponents::createFormEditor(nullptr);
        QDesignerComponents::initializePlugins(editor);
        new QDesignerIntegration(editor, editor);
        return editor;
    }();
    return *core;
}

const char *const FormWithTiles = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <widget class="qvn::TQvnXmlBroker" name="Broker1">
   <property name="QvnCom" stdset="0"><cstring>Session1</cstring></property>
   <property name="IncludeStatus" stdset="0"><bool>false</bool></property>
  </widget>
  <widget class="qvn::TQvn3270E" name="Session1"/>
  <widget class="qvn::TQvnLPD" name="Lpd1"/>
 </widget>
</ui>)";

} // namespace

TEST(DesignerPlugin, PaletteHasTheComponentsInOrderOnOnePage)
{
    const QStringList expected{
        "qvn::TQvn3270E",     "qvn::TQvn3287",        "qvn::TQvn3812",      "qvn::TQvnIndFile",
        "qvn::TQvn5250",      "qvn::TQvnSync",        "qvn::TQvnTrace",     "qvn::TQvnEmulator",
        "qvn::TQvnHotspots",  "qvn::TQvnAidHook",     "qvn::TQvnStatusBar", "qvn::TQvnMacro",
        "qvn::TQvnProfiles",  "qvn::TQvnOhioManager", "qvn::TQvnMyHost",    "qvn::TQvnXmlBroker",
        "qvn::TQvnXmlClient", "qvn::TQvnLPD",         "qvn::TQvnXmlVirtual"};
    QStringList names;
    for (QDesignerCustomWidgetInterface *entry : Plugin()->customWidgets()) {
        names << entry->name();
        EXPECT_EQ(entry->group(), "Quolvane") << entry->name().toStdString();
        EXPECT_TRUE(entry->domXml().contains(entry->name())) << entry->name().toStdString();
    }
    EXPECT_EQ(names, expected);
}

// A form as a form editor writes it: non-visual components in tiles, a reference
// to a component further down the form, widgets naming theirs.
TEST(DesignerPlugin, FormLoadsPropertiesIntoComponentsAndResolvesReferencesByName)
{
    QByteArray ui = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <widget class="qvn::TQvnXmlBroker" name="Broker1">
   <property name="QvnCom" stdset="0"><string>Session1</string></property>
   <property name="IncludeStatus" stdset="0"><bool>true</bool></property>
  </widget>
  <widget class="qvn::TQvnXmlVirtual" name="Virtual1">
   <property name="StartFilename" stdset="0"><string>start.xml</string></property>
  </widget>
  <widget class="qvn::TQvnStatusBar" name="StatusBar1">
   <property name="QvnComName" stdset="0"><string>Session1</string></property>
   <property name="QvnEmulatorName" stdset="0"><string>Emulator1</string></property>
  </widget>
  <widget class="qvn::TQvnEmulator" name="Emulator1"/>
  <widget class="qvn::TQvn3270E" name="Session1"/>
 </widget>
</ui>)";
    Plugin();
    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(QFileInfo(QStringLiteral(QVN_DESIGNER_PLUGIN)).absolutePath());
    QBuffer buffer(&ui);
    std::unique_ptr<QWidget> form(loader.load(&buffer));
    ASSERT_TRUE(form) << loader.errorString().toStdString();

    QObject *broker = ComponentNamed(form.get(), "Broker1", "qvn::TQvnXmlBroker");
    QObject *session = ComponentNamed(form.get(), "Session1", "qvn::TComponent");
    QObject *statusBar = ComponentNamed(form.get(), "StatusBar1", "qvn::TQvnStatusBar");
    QObject *emulator = ComponentNamed(form.get(), "Emulator1", "qvn::TQvnEmulator");
    ASSERT_TRUE(broker && session && statusBar && emulator);
    EXPECT_TRUE(broker->property("IncludeStatus").toBool());
    EXPECT_EQ(ComponentNamed(form.get(), "Virtual1", "qvn::TQvnXmlVirtual")->property("StartFilename"), "start.xml");
    // The session comes after the broker: the reference waits for the whole form.
    EXPECT_EQ(broker->property("QvnCom").value<QObject *>(), nullptr);

    QCoreApplication::processEvents();
    EXPECT_EQ(broker->property("QvnCom").value<QObject *>(), session);
    EXPECT_EQ(statusBar->property("QvnCom").value<QObject *>(), session);
    EXPECT_EQ(statusBar->property("QvnEmulator").value<QObject *>(), emulator);

    form->show();
    EXPECT_FALSE(broker->parent()->property("visible").toBool()) << "tiles are hidden at run time";
}

TEST(DesignerPlugin, TilePropertySheetListsAndWritesTheComponentsProperties)
{
    FormEditor editor;
    QWidget form;
    QWidget *sessionTile = Entry("qvn::TQvn3270E")->createWidget(&form);
    sessionTile->setObjectName("Session1");
    QWidget *brokerTile = Entry("qvn::TQvnXmlBroker")->createWidget(&form);
    brokerTile->setObjectName("Broker1");
    QObject *broker = ComponentNamed(&form, "Broker1", "qvn::TQvnXmlBroker");
    ASSERT_TRUE(broker);

    QDesignerPropertySheetExtension *sheet = editor.Sheet(brokerTile);
    ASSERT_TRUE(sheet);
    const int status = sheet->indexOf("IncludeStatus");
    const int session = sheet->indexOf("QvnCom");
    ASSERT_GE(status, 0);
    ASSERT_GE(session, 0);
    EXPECT_EQ(sheet->property(sheet->indexOf("objectName")), "Broker1");
    EXPECT_FALSE(sheet->isChanged(status));

    const bool initial = broker->property("IncludeStatus").toBool();
    sheet->setProperty(status, !initial);
    EXPECT_EQ(broker->property("IncludeStatus").toBool(), !initial);
    EXPECT_TRUE(sheet->isChanged(status));
    sheet->setProperty(session, "Session1");
    EXPECT_EQ(broker->property("QvnCom").value<QObject *>(),
              ComponentNamed(&form, "Session1", "qvn::TComponent"));
    EXPECT_EQ(sheet->property(session).toString(), "Session1");

    EXPECT_TRUE(sheet->reset(status));
    EXPECT_EQ(broker->property("IncludeStatus").toBool(), initial);
    EXPECT_FALSE(sheet->isChanged(status));

    // A component freed by its user leaves an empty tile, freed once with the form.
    delete broker;
    EXPECT_FALSE(sheet->property(status).isValid());
}

TEST(DesignerPlugin, PickedCodePageIsTheTextTheListShows)
{
    FormEditor editor;
    for (const QString className : {"qvn::TQvn3270E", "qvn::TQvn3287", "qvn::TQvnLPD"}) {
        SCOPED_TRACE(className.toStdString());
        QWidget form;
        QWidget *tile = Entry(className)->createWidget(&form);
        QDesignerTaskMenuExtension *menu = editor.TaskMenu(tile);
        ASSERT_TRUE(menu);
        QAction *codePage = ActionNamed(menu, "CodePage");
        ASSERT_TRUE(codePage);

        QStringList listed;
        QString picked;
        {
            DialogAnswer answer([&](QDialog *dialog) {
                auto *input = qobject_cast<QInputDialog *>(dialog);
                ASSERT_TRUE(input);
                listed = input->comboBoxItems();
                picked = listed.value(5);
                input->setTextValue(picked);
                input->accept();
            });
            codePage->trigger();
        }
        ASSERT_GT(listed.size(), 5);
        EXPECT_TRUE(listed.contains("United States [CP037/2]"));

        QString shown;
        {
            DialogAnswer answer([&](QDialog *dialog) {
                shown = qobject_cast<QInputDialog *>(dialog)->textValue();
                dialog->reject();
            });
            codePage->trigger();
        }
        EXPECT_EQ(shown, picked);
        menu->taskActions();
        EXPECT_EQ(codePage->text(), "CodePage: " + picked);
    }
}

// What the form editor writes back: tiles under their components' classes, the
// components' values, references by name; an editor's change marks the form modified.
TEST(DesignerPlugin, FormEditorKeepsTilesValuesAndReferences)
{
    QDesignerFormEditorInterface &core = FullFormEditor();
    QDesignerFormWindowInterface *form = core.formWindowManager()->createFormWindow();
    ASSERT_TRUE(form->setContents(QString::fromUtf8(FormWithTiles)));
    QCoreApplication::processEvents();

    const QString saved = form->contents();
    EXPECT_TRUE(saved.contains(R"(<widget class="qvn::TQvnXmlBroker" name="Broker1">)")) << saved.toStdString();
    EXPECT_TRUE(saved.contains(R"(<widget class="qvn::TQvn3270E" name="Session1">)"));
    EXPECT_TRUE(saved.contains(QRegularExpression(R"(name="QvnCom">\s*<cstring>Session1</cstring>)")));
    EXPECT_TRUE(saved.contains(QRegularExpression(R"(name="IncludeStatus">\s*<bool>false</bool>)")));

    QWidget *lpd = form->mainContainer()->findChild<QWidget *>("Lpd1");
    ASSERT_TRUE(lpd);
    auto *menu = qt_extension<QDesignerTaskMenuExtension *>(core.extensionManager(), lpd);
    ASSERT_TRUE(menu);
    form->setDirty(false);
    QString opened;
    {
        DialogAnswer answer([&](QDialog *dialog) {
            opened = dialog->metaObject()->className();
            dialog->reject();
        });
        ActionNamed(menu, "QueuePrinter")->trigger();
    }
    EXPECT_EQ(opened, "qvn::TQvnPrinterEd");
    EXPECT_TRUE(form->isDirty());

    form->setDirty(false);
    {
        DialogAnswer answer([](QDialog *dialog) {
            auto *input = qobject_cast<QInputDialog *>(dialog);
            input->setTextValue(input->comboBoxItems().value(2));
            input->accept();
        });
        ActionNamed(menu, "CodePage")->trigger();
    }
    EXPECT_TRUE(form->isDirty());
    delete form;
}

// A double-click (the preferred action) opens the feature's own dialog.
TEST(DesignerPlugin, ComponentEditorsOpenTheFeaturesDialogs)
{
    struct Case {
        const char *Component;
        const char *Action; // empty: the double-click
        const char *Dialog;
    };
    const Case cases[] = {
        {"qvn::TQvnIndFile", "", "qvn::TQvnIndFileSettings"},
        {"qvn::TQvnHotspots", "", "qvn::TQvnHotSpotsDlg"},
        {"qvn::TQvnEmulator", "", "qvn::TScrSettings"},
        {"qvn::TQvn3287", "Printer", "qvn::TQvnPrinterEd"},
        {"qvn::TQvn3812", "Printer", "qvn::TQvnPrinterEd"},
        {"qvn::TQvnLPD", "QueuePrinter", "qvn::TQvnPrinterEd"},
    };
    FormEditor editor;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Component);
        QWidget form;
        QWidget *widget = Entry(c.Component)->createWidget(&form);
        QDesignerTaskMenuExtension *menu = editor.TaskMenu(widget);
        ASSERT_TRUE(menu);
        QAction *action = *c.Action ? ActionNamed(menu, c.Action) : menu->preferredEditAction();
        ASSERT_TRUE(action);
        QString opened;
        {
            DialogAnswer answer([&](QDialog *dialog) {
                opened = dialog->metaObject()->className();
                dialog->reject();
            });
            action->trigger();
        }
        EXPECT_EQ(opened, c.Dialog);
    }
}

#endif
