// The designer plugin as Qt loads it: from its file, through Qt's interfaces only.
#ifdef QVN_DESIGNER_PLUGIN

#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#include <QtDesigner/QDesignerPropertyEditorInterface>
#include <QtDesigner/QDesignerPropertySheetExtension>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionManager>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUiLoader>

#include "support/WidgetApp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>


namespace {

// Widgets, icons and pixmaps need an application object first, so Plugin() and FullFormEditor()
// call this before they do anything else.
QApplication &App() { return qvn::test::WidgetApp(); }

QDesignerCustomWidgetCollectionInterface *Plugin()
{
    App();
    // The loader is a function static, so the library is loaded once and later calls get the same
    // root object and the same palette entries. Tests therefore share these entries with one
    // another, including what an earlier initialize() did to them.
    static QPluginLoader loader(QStringLiteral(QVN_DESIGNER_PLUGIN));
    auto *plugin = qobject_cast<QDesignerCustomWidgetCollectionInterface *>(loader.instance());
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    // The loader's own error text goes into the failure, which tells a missing file from a library
    // that does not resolve.
    EXPECT_NE(plugin, nullptr) << loader.errorString().toStdString();
    return plugin;
}

// Looks an entry up by its full class name, namespace included, as in "qvn::TQvnLPD". A name that
// is not in the palette is recorded as a test failure and gives null; callers use the result at
// once, so they must pass a name from the palette.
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
    // Both the tile and the component inside it answer to the name, so the class decides. The
    // second condition rules the tile out whatever class is asked for. A visual component such as
    // the emulator has no tile around it and is found directly.
    for (QObject *object : Form->findChildren<QObject *>(Name))
        if (object->inherits(ClassName) && !object->inherits("qvn::ComponentTile"))
            return object;
    return nullptr;
}

// Answers the next modal dialog that opens while it lives (Answer sees it and closes it).
class DialogAnswer {
public:
    // Must be created before the call that opens the dialog. That call blocks in the dialog's own
    // event loop, and the timer started here still fires inside that loop, which is the way the
    // test gets to act. Leaving the scope destroys the timer, so a dialog opened later is not
    // answered by accident.
    explicit DialogAnswer(std::function<void(QDialog *)> Answer)
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this, Answer] {
            // Null until a modal window is up, so early ticks do nothing and the next one looks
            // again. A modal widget that is no QDialog is passed over in the same way.
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped before the answer runs, so events handled during the answer cannot start it
            // a second time. It also means one object answers one dialog: Answer has to close it,
            // because no further tick will, and a sequence of dialogs needs another approach.
            FTimer.stop();
            Answer(dialog);
        });
        FTimer.start(10);
    }

private:
    // Sender of the connection that captures this. As a member it dies with the object, and the
    // connection with it, so the lambda cannot run on a destroyed DialogAnswer.
    QTimer FTimer;
};

// A form as a program loads it, with the plugin from its build folder (none when it does not load).
std::unique_ptr<QWidget> LoadForm(QByteArray Ui)
{
    // Called for its effects: it creates the application and reports a plugin that does not load
    // before the form loader runs into it.
    Plugin();
    QUiLoader loader;
    // Without the default paths, the custom classes can come only from the folder added next, not
    // from a copy of the plugin installed elsewhere.
    loader.clearPluginPaths();
    loader.addPluginPath(QFileInfo(QStringLiteral(QVN_DESIGNER_PLUGIN)).absolutePath());
    QBuffer buffer(&Ui);
    // Loaded without a parent, so the unique_ptr is the sole owner and takes the tiles and
    // components down with the form. The buffer reads from the by-value Ui, which outlives the
    // load. When loading fails the result is null, and callers check it with ASSERT_TRUE.
    std::unique_ptr<QWidget> form(loader.load(&buffer));
    EXPECT_TRUE(form) << loader.errorString().toStdString();
    return form;
}

// The form editor's side, as far as the plugin needs it: the extension manager.
struct FormEditor {
    struct Interface : QDesignerFormEditorInterface {
        // The manager is a child of the interface and is freed with it, so each FormEditor has a
        // registry of its own.
        Interface() { setExtensionManager(new QExtensionManager(this)); }
    } Core;
    // One entry is initialized, yet tests then ask for the extensions of other classes, such as
    // the broker's sheet. They rely on this single call registering the extension factories for
    // the whole collection. It runs again for each new FormEditor, on the same shared entries but
    // with a different Core.
    FormEditor() { Plugin()->customWidgets().first()->initialize(&Core); }
    QDesignerTaskMenuExtension *TaskMenu(QWidget *Widget)
    {
        // Gives null when no registered factory offers a task menu for this widget. Tests that
        // need a menu assert on it; the one that walks the whole palette skips such widgets.
        return qt_extension<QDesignerTaskMenuExtension *>(Core.extensionManager(), Widget);
    }
    QDesignerPropertySheetExtension *Sheet(QWidget *Widget)
    {
        return qt_extension<QDesignerPropertySheetExtension *>(Core.extensionManager(), Widget);
    }
};

// Finds an action by object name, which for property editors is the property's name, such as
// "CodePage". Settings actions without an object name are reached through preferredEditAction() or
// by walking taskActions(). Gives null when nothing matches.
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
    // The initializer runs on the first call, and later tests get the same editor back. Forms, the
    // active form window and the property editor set on it are thus shared state, which is why
    // tests delete their forms and put back what they replace.
    static QDesignerFormEditorInterface *core = [] {
        App();
        QDir plugins = QFileInfo(QStringLiteral(QVN_DESIGNER_PLUGIN)).dir();
        // Qt looks for these plugins in a "designer" folder below each library path, so the path
        // to add is the parent of the plugin's folder: for plugins/designer it is plugins. It is
        // added before the editor is created, so that it is in place when plugins are looked up.
        plugins.cdUp();
        QCoreApplication::addLibraryPath(plugins.absolutePath());
        QDesignerFormEditorInterface *editor = QDesignerComponents::createFormEditor(nullptr);
        QDesignerComponents::initializePlugins(editor);
        // Owned by the editor through the parent argument, so no pointer is kept here.
        new QDesignerIntegration(editor, editor);
        return editor;
    }();
    return *core;
}

// Broker1 names Session1 before Session1 is declared, so the reference can be resolved only after
// the whole form is read. Lpd1 supplies a task menu with a printer and a code page action.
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
    // The order counts: names are gathered in the order the plugin returns its entries and
    // compared as lists. A new component has to be put here at its place in the palette.
    const QStringList expected{
        "qvn::TQvn3270E",     "qvn::TQvn3287",        "qvn::TQvn3812",      "qvn::TQvnIndFile",
        "qvn::TQvn5250",      "qvn::TQvnSync",        "qvn::TQvnTrace",     "qvn::TQvnEmulator",
        "qvn::TQvnHotspots",  "qvn::TQvnAidHook",     "qvn::TQvnStatusBar", "qvn::TQvnMacro",
        "qvn::TQvnProfiles",  "qvn::TQvnOhioManager", "qvn::TQvnMyHost",    "qvn::TQvnXmlBroker",
        "qvn::TQvnXmlClient", "qvn::TQvnLPD",         "qvn::TQvnXmlVirtual"};
    QStringList names;
    QSet<QByteArray> icons;
    for (QDesignerCustomWidgetInterface *entry : Plugin()->customWidgets()) {
        SCOPED_TRACE(entry->name().toStdString());
        names << entry->name();
        EXPECT_EQ(entry->group(), "Quolvane");
        EXPECT_TRUE(entry->domXml().contains(entry->name()));
        // Shown without the namespace, each with an icon of its own.
        EXPECT_TRUE(entry->domXml().contains(QStringLiteral("displayname=\"%1\"").arg(entry->name().mid(5))));
        // Icons are compared by the bytes of their 32x32 PNG. The set drops duplicates, so its
        // size equals the number of entries only if no two pictures are the same.
        QByteArray png;
        QBuffer buffer(&png);
        entry->icon().pixmap(32, 32).save(&buffer, "PNG");
        EXPECT_FALSE(entry->icon().isNull());
        icons.insert(png);
        // A screen comes with room for 24x80 cells of a legible font, not the bare minimum.
        QWidget form;
        QWidget *widget = entry->createWidget(&form);
        if (widget->inherits("qvn::TQvnScreen")) {
            // At least 6x10 pixels a cell, so 480 wide and 240 high for 80 columns and 24 rows.
            // Widgets that are not screens are left out of this check.
            EXPECT_GE(widget->sizeHint().width(), 80 * 6);
            EXPECT_GE(widget->sizeHint().height(), 24 * 10);
        }
        // Lets work queued by the new widget run while the widget and its form still exist; both
        // go at the end of this round.
        QApplication::processEvents();
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(icons.size(), expected.size());
}

// A form as a form editor writes it: non-visual components in tiles, a reference
// to a component further down the form, widgets naming theirs.
TEST(DesignerPlugin, FormLoadsPropertiesIntoComponentsAndResolvesReferencesByName)
{
    // Mixes the ways a form can hold a value: an enumeration by name (ScreenStyle), one by number
    // (TerminalType), text, a boolean and references by name. Broker1 and StatusBar1 both refer to
    // components declared after them.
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
  <widget class="qvn::TQvnEmulator" name="Emulator1">
   <property name="ScreenStyle"><enum>qvn::ScreenEnums::spWindows</enum></property>
  </widget>
  <widget class="qvn::TQvn3270E" name="Session1">
   <property name="TerminalType" stdset="0"><number>2</number></property>
  </widget>
 </widget>
</ui>)";
    std::unique_ptr<QWidget> form = LoadForm(ui);
    ASSERT_TRUE(form);

    QObject *broker = ComponentNamed(form.get(), "Broker1", "qvn::TQvnXmlBroker");
    QObject *session = ComponentNamed(form.get(), "Session1", "qvn::TComponent");
    QObject *statusBar = ComponentNamed(form.get(), "StatusBar1", "qvn::TQvnStatusBar");
    QObject *emulator = ComponentNamed(form.get(), "Emulator1", "qvn::TQvnEmulator");
    ASSERT_TRUE(broker && session && statusBar && emulator);
    EXPECT_TRUE(broker->property("IncludeStatus").toBool());
    EXPECT_EQ(emulator->property("ScreenStyle").toInt(), 1) << "an enumeration by its name";
    EXPECT_EQ(session->property("TerminalType").toInt(), 2) << "a number, as forms kept it before";
    EXPECT_EQ(ComponentNamed(form.get(), "Virtual1", "qvn::TQvnXmlVirtual")->property("StartFilename"), "start.xml");
    // The session comes after the broker: the reference waits for the whole form.
    EXPECT_EQ(broker->property("QvnCom").value<QObject *>(), nullptr);

    // References are looked up from the event loop, so one pass through it is enough here. A
    // program that loads such a form sees null references until control gets back to its loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(broker->property("QvnCom").value<QObject *>(), session);
    // The status bar is given names through QvnComName and QvnEmulatorName, but the objects found
    // are read from QvnCom and QvnEmulator. The broker takes the name and gives the object through
    // one property, QvnCom.
    EXPECT_EQ(statusBar->property("QvnCom").value<QObject *>(), session);
    EXPECT_EQ(statusBar->property("QvnEmulator").value<QObject *>(), emulator);

    // In a form that is not shown every child reports itself as not visible, so the next check
    // would prove nothing without this. The broker's parent is its tile.
    form->show();
    EXPECT_FALSE(broker->parent()->property("visible").toBool()) << "tiles are hidden at run time";
}

TEST(DesignerPlugin, TilePropertySheetListsAndWritesTheComponentsProperties)
{
    // Declared before the form and so destroyed after it: the tiles go while the extension manager
    // still exists. The other tests using FormEditor keep this order too.
    FormEditor editor;
    QWidget form;
    QWidget *sessionTile = Entry("qvn::TQvn3270E")->createWidget(&form);
    // Naming the tile names the component inside it as well, since ComponentNamed() finds the
    // broker by the name set on its tile. Both tiles share one parent, which lets the broker find
    // Session1 later on.
    sessionTile->setObjectName("Session1");
    QWidget *brokerTile = Entry("qvn::TQvnXmlBroker")->createWidget(&form);
    brokerTile->setObjectName("Broker1");
    QObject *broker = ComponentNamed(&form, "Broker1", "qvn::TQvnXmlBroker");
    ASSERT_TRUE(broker);

    QDesignerPropertySheetExtension *sheet = editor.Sheet(brokerTile);
    ASSERT_TRUE(sheet);
    const int status = sheet->indexOf("IncludeStatus");
    const int session = sheet->indexOf("QvnCom");
    // indexOf() gives -1 for a property the sheet does not list, and the calls below need a valid
    // index.
    ASSERT_GE(status, 0);
    ASSERT_GE(session, 0);
    EXPECT_EQ(sheet->property(sheet->indexOf("objectName")), "Broker1");
    EXPECT_FALSE(sheet->isChanged(status));

    // Read first and then inverted, so the test holds whichever default the component has, and the
    // reset below can be compared with it.
    const bool initial = broker->property("IncludeStatus").toBool();
    sheet->setProperty(status, !initial);
    EXPECT_EQ(broker->property("IncludeStatus").toBool(), !initial);
    EXPECT_TRUE(sheet->isChanged(status));
    // The sheet takes the name and the component gets the object at once, with no pass through the
    // event loop, unlike a reference read from a form. Reading through the sheet gives the name
    // back, which is what an editor can display and save.
    sheet->setProperty(session, "Session1");
    EXPECT_EQ(broker->property("QvnCom").value<QObject *>(),
              ComponentNamed(&form, "Session1", "qvn::TComponent"));
    EXPECT_EQ(sheet->property(session).toString(), "Session1");

    EXPECT_TRUE(sheet->reset(status));
    EXPECT_EQ(broker->property("IncludeStatus").toBool(), initial);
    EXPECT_FALSE(sheet->isChanged(status));

    // A component freed by its user leaves an empty tile, freed once with the form.
    delete broker;
    // The sheet outlives the component and must look whether it is still there before reading from
    // it; an invalid QVariant stands for no value.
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
                // An arbitrary entry past the start of the list, so that it is unlikely to be the
                // preset one. value() gives an empty string if the list is too short, and the size
                // check after the dialog catches that.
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
            // The second opening only reads what the dialog starts with and then rejects it, so
            // the picked value has to have come back from the component and stays as it is.
            DialogAnswer answer([&](QDialog *dialog) {
                shown = qobject_cast<QInputDialog *>(dialog)->textValue();
                dialog->reject();
            });
            codePage->trigger();
        }
        EXPECT_EQ(shown, picked);
        // Called for its effect: asking for the actions brings their texts up to date with the
        // component, and the pointer from before stays usable.
        menu->taskActions();
        EXPECT_EQ(codePage->text(), "CodePage: " + picked);
    }
}

// An editor that fails says so in a message; nothing is thrown into the form
// editor's event loop.
TEST(DesignerPlugin, FailingEditorIsReportedNotThrown)
{
    FormEditor editor;
    QWidget form;
    QWidget *tile = Entry("qvn::TQvnLPD")->createWidget(&form);
    QDesignerTaskMenuExtension *menu = editor.TaskMenu(tile);
    ASSERT_TRUE(menu);
    QAction *codePage = ActionNamed(menu, "CodePage");
    ASSERT_TRUE(codePage);
    menu->taskActions();
    const QString before = codePage->text();
    QString told;
    // A plain repeating timer in place of DialogAnswer, because two modal windows follow each
    // other here: the input dialog and then the message about the failure. DialogAnswer stops
    // after the first, and the message box would then block the test.
    QTimer answers;
    QObject::connect(&answers, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *input = qobject_cast<QInputDialog *>(modal)) {
            // A code page the list does not offer: its table cannot be loaded.
            input->setComboBoxEditable(true);
            // A list that is not editable accepts only the texts it offers, so making it editable
            // comes first.
            input->setTextValue("CP999");
            input->accept();
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            told = box->text();
            box->accept();
        }
    });
    answers.start(10);
    // Returns after both windows are closed. A throw would have to pass through Qt's event
    // handling, which does not support it, so the failure has to be turned into a message inside
    // the action.
    EXPECT_NO_THROW(codePage->trigger());
    answers.stop();
    EXPECT_TRUE(told.contains("CP999")) << told.toStdString();
    menu->taskActions();
    // The refused code page leaves the earlier value in place, as the refreshed action text shows.
    EXPECT_EQ(codePage->text(), before);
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
    // The reference is saved as a name, never as an object. The pattern leaves the white space
    // free but allows no further attribute after the name, so it also checks that stdset is not
    // written here.
    EXPECT_TRUE(saved.contains(QRegularExpression(R"(name="QvnCom">\s*<cstring>Session1</cstring>)")));
    EXPECT_TRUE(saved.contains(QRegularExpression(R"(name="IncludeStatus">\s*<bool>false</bool>)")));

    QWidget *lpd = form->mainContainer()->findChild<QWidget *>("Lpd1");
    ASSERT_TRUE(lpd);
    auto *menu = qt_extension<QDesignerTaskMenuExtension *>(core.extensionManager(), lpd);
    ASSERT_TRUE(menu);
    // Cleared first, so that a modified form afterwards can only be due to the dialog that
    // follows. The same is done before the code page is picked.
    form->setDirty(false);
    QString opened;
    {
        DialogAnswer answer([&](QDialog *dialog) {
            // The class is checked by its meta-object name, so the test needs neither the header
            // nor the library of the dialog.
            opened = dialog->metaObject()->className();
            dialog->reject();
        });
        ActionNamed(menu, "QueuePrinter")->trigger();
    }
    EXPECT_EQ(opened, "qvn::TQvnPrinterEd");
    // Opening this editor marks the form modified even though the dialog was rejected.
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

// The property editor shows every property of every component: a form holding one of each,
// shown component by component, draws no "not supported" warning; a tile's enumerations and
// sets are edited by name, kept as text, and read back by a form loader.
TEST(DesignerPlugin, PropertyEditorShowsEveryPropertyOfEveryComponent)
{
    QDesignerFormEditorInterface &core = FullFormEditor();
    QString ui = QStringLiteral(R"(<ui version="4.0"><class>Form</class><widget class="QWidget" name="Form">)");
    QStringList names;
    for (QDesignerCustomWidgetInterface *entry : Plugin()->customWidgets()) {
        // Drops the five characters of "qvn::" and adds a number, so "qvn::TQvn3270E" gives
        // "TQvn3270E1", the name looked up again further down.
        names << entry->name().mid(5) + "1";
        ui += QStringLiteral(R"(<widget class="%1" name="%2"/>)").arg(entry->name(), names.last());
    }
    ui += QStringLiteral("</widget></ui>");
    QDesignerFormWindowInterface *form = core.formWindowManager()->createFormWindow();
    ASSERT_TRUE(form->setContents(ui));
    core.formWindowManager()->setActiveFormWindow(form);
    QCoreApplication::processEvents();
    const std::unique_ptr<QDesignerPropertyEditorInterface> editor(QDesignerComponents::createPropertyEditor(&core, nullptr));

    // Static because a message handler is a plain function pointer: the lambda may not capture,
    // but it can reach a static. It keeps its contents between runs of the test, hence the clear.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &Text) {
        warnings << Text;
    });
    for (const QString &name : names) {
        QWidget *widget = form->mainContainer()->findChild<QWidget *>(name);
        ASSERT_TRUE(widget) << name.toStdString();
        // Makes the property editor build its rows for this widget, which is when it would warn
        // about a type it cannot show.
        editor->setObject(widget);
    }
    qInstallMessageHandler(previous);
    for (const QString &warning : warnings)
        EXPECT_FALSE(warning.contains("not supported")) << warning.toStdString();

    // Names in, names kept.
    QWidget *session = form->mainContainer()->findChild<QWidget *>("TQvn3270E1");
    QDesignerPropertySheetExtension *sheet = qt_extension<QDesignerPropertySheetExtension *>(core.extensionManager(), session);
    ASSERT_TRUE(sheet);
    const int model = sheet->indexOf("TerminalType"), flags = sheet->indexOf("SSLVerifyFlags");
    sheet->setProperty(model, QByteArray("tt3278m4"));
    // A set is written as its names joined by "|" and comes back in the same form, not as a
    // number.
    sheet->setProperty(flags, QByteArray("sslDisplay|sslAcceptExpired"));
    EXPECT_EQ(sheet->property(model).toString(), "tt3278m4");
    EXPECT_EQ(sheet->property(flags).toString(), "sslDisplay|sslAcceptExpired");
    QString told;
    {
        // setProperty() itself opens the message box and waits for it, so the answer has to be
        // ready before the value is set.
        DialogAnswer answer([&](QDialog *dialog) {
            told = qobject_cast<QMessageBox *>(dialog)->text();
            dialog->accept();
        });
        sheet->setProperty(model, QByteArray("tt9999"));
    }
    EXPECT_EQ(sheet->property(model).toString(), "tt3278m4") << "a name the enumeration lacks is refused";
    EXPECT_TRUE(told.contains("TerminalType") && told.contains("tt9999") && told.contains("tt3278m4"))
        << "the message names the property, the value and the names there are: " << told.toStdString();
    const QString saved = form->contents();
    EXPECT_TRUE(saved.contains(QRegularExpression(R"(name="TerminalType"[^>]*>\s*<cstring>tt3278m4</cstring>)"))) << saved.toStdString();
    delete form;

    std::unique_ptr<QWidget> widget = LoadForm(saved.toUtf8());
    ASSERT_TRUE(widget);
    QObject *component = ComponentNamed(widget.get(), "TQvn3270E1", "qvn::TComponent");
    ASSERT_TRUE(component);
    EXPECT_EQ(component->property("TerminalType").toInt(), 4);
    // The same property reads as the number 4 and as the name tt3278m4, so code that asks for
    // either form gets what it expects from a form saved by name.
    EXPECT_EQ(component->property("TerminalType").value<QString>(), "tt3278m4");
}

// The three XML components' tiles read apart, at the size a new tile takes and
// at the narrower size of tiles placed before.
TEST(DesignerPlugin, XmlTilesReadApart)
{
    App();
    QWidget form;
    // Zero stands for the tile's own size hint; 72 is the narrower width, used with a height of
    // 28.
    for (const int width : {0, 72}) {
        SCOPED_TRACE(width);
        QSet<QByteArray> looks;
        for (const QString className : {"qvn::TQvnXmlBroker", "qvn::TQvnXmlClient", "qvn::TQvnXmlVirtual"}) {
            QWidget *tile = Entry(className)->createWidget(&form);
            tile->resize(width ? QSize(width, 28) : tile->sizeHint());
            QByteArray png;
            QBuffer buffer(&png);
            // grab() paints the tile without showing it. As the set keeps different pictures only,
            // it reaches three entries when no two of the tiles look alike.
            tile->grab().save(&buffer, "PNG");
            looks.insert(png);
        }
        EXPECT_EQ(looks.size(), 3);
    }
}

// An enumeration of a tile is picked from its names, a set by ticking its names.
TEST(DesignerPlugin, TileEnumerationsAndSetsArePickedByName)
{
    FormEditor editor;
    QWidget form;
    QWidget *tile = Entry("qvn::TQvn3270E")->createWidget(&form);
    QObject *session = nullptr;
    // The tile has no name here, so ComponentNamed() cannot be used; the component is found as a
    // direct child of its tile instead.
    for (QObject *child : tile->children())
        if (child->inherits("qvn::TComponent"))
            session = child;
    ASSERT_TRUE(session);
    QDesignerTaskMenuExtension *menu = editor.TaskMenu(tile);
    ASSERT_TRUE(menu);
    QAction *model = ActionNamed(menu, "TerminalType");
    QAction *flags = ActionNamed(menu, "SSLVerifyFlags");
    ASSERT_TRUE(model && flags);

    QStringList listed;
    {
        DialogAnswer answer([&](QDialog *dialog) {
            auto *input = qobject_cast<QInputDialog *>(dialog);
            ASSERT_TRUE(input);
            listed = input->comboBoxItems();
            input->setTextValue("tt3278m4");
            input->accept();
        });
        model->trigger();
    }
    EXPECT_TRUE(listed.contains("tt3278m2") && listed.contains("tt3278m4")) << listed.join(",").toStdString();
    EXPECT_EQ(session->property("TerminalType").toInt(), 4);

    QStringList boxes;
    {
        DialogAnswer answer([&](QDialog *dialog) {
            for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
                boxes << box->text();
                // Sets or clears each box, so names ticked by default are cleared and the result
                // is exactly the two wanted ones.
                box->setChecked(box->text() == "sslDisplay" || box->text() == "sslAcceptExpired");
            }
            dialog->accept();
        });
        flags->trigger();
    }
    EXPECT_TRUE(boxes.contains("sslDisplay") && boxes.contains("sslAcceptExpired"));
    menu->taskActions();
    EXPECT_EQ(flags->text(), "SSLVerifyFlags: sslDisplay|sslAcceptExpired");
    EXPECT_EQ(model->text(), "TerminalType: tt3278m4");
}

// No references are set in this form, so any that turn up after the dialog were put there by the
// dialog.
const char *const FormWithStatusBar = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <widget class="qvn::TQvn3270E" name="Session1"/>
  <widget class="qvn::TQvnEmulator" name="Emulator1"/>
  <widget class="qvn::TQvnStatusBar" name="StatusBar1"/>
 </widget>
</ui>)";

// A double-click on the status bar (the task menu's preferred action) opens its
// settings, where its session and emulator are picked from the form's components.
TEST(DesignerPlugin, StatusBarDoubleClickOpensItsSettings)
{
    QDesignerFormEditorInterface &core = FullFormEditor();
    QDesignerFormWindowInterface *form = core.formWindowManager()->createFormWindow();
    ASSERT_TRUE(form->setContents(QString::fromUtf8(FormWithStatusBar)));
    QCoreApplication::processEvents();
    QWidget *bar = form->mainContainer()->findChild<QWidget *>("StatusBar1");
    ASSERT_TRUE(bar);
    auto *menu = qt_extension<QDesignerTaskMenuExtension *>(core.extensionManager(), bar);
    ASSERT_TRUE(menu);
    // The action the form editor runs on a double-click, asked for directly, so no mouse event has
    // to be made up.
    QAction *doubleClick = menu->preferredEditAction();
    ASSERT_TRUE(doubleClick);
    EXPECT_EQ(doubleClick->text(), "Status Bar Settings...");
    QStringList sessions, emulators;
    {
        DialogAnswer answer([&](QDialog *dialog) {
            // The lists carry the names of the properties they set, which is how they are found
            // without knowing the dialog's class.
            auto *session = dialog->findChild<QComboBox *>("QvnCom");
            auto *emulator = dialog->findChild<QComboBox *>("QvnEmulator");
            ASSERT_TRUE(session && emulator);
            for (int i = 0; i < session->count(); ++i)
                sessions << session->itemText(i);
            for (int i = 0; i < emulator->count(); ++i)
                emulators << emulator->itemText(i);
            session->setCurrentText("Session1");
            emulator->setCurrentText("Emulator1");
            dialog->accept();
        });
        doubleClick->trigger();
    }
    // An empty entry for no reference comes first, then just the components of the fitting kind:
    // the emulator is not offered as a session, nor the session as an emulator.
    EXPECT_EQ(sessions, QStringList({"", "Session1"}));
    EXPECT_EQ(emulators, QStringList({"", "Emulator1"}));
    QCoreApplication::processEvents();
    QObject *session = ComponentNamed(form->mainContainer(), "Session1", "qvn::TComponent");
    EXPECT_EQ(bar->property("QvnCom").value<QObject *>(), session);
    EXPECT_EQ(bar->property("QvnEmulator").value<QObject *>(), form->mainContainer()->findChild<QWidget *>("Emulator1"));
    const QString saved = form->contents();
    // The status bar keeps its reference in the form as text under QvnComName, the property a form
    // loader reads it from, while QvnCom holds the object.
    EXPECT_TRUE(saved.contains(QRegularExpression(R"(name="QvnComName"[^>]*>\s*<string>Session1</string>)")))
        << saved.toStdString();
    EXPECT_TRUE(form->isDirty());
    delete form;
}

// The property editor as the form editor tells it of new values.
class RecordingPropertyEditor : public QDesignerPropertyEditorInterface {
public:
    // Made without a parent, since the test keeps it on the stack. The form editor is not owned
    // either; it outlives this object.
    explicit RecordingPropertyEditor(QDesignerFormEditorInterface *Core) : QDesignerPropertyEditorInterface(nullptr), FCore(Core) {}
    QDesignerFormEditorInterface *core() const override { return FCore; }
    bool isReadOnly() const override { return false; }
    QObject *object() const override { return FObject; }
    QString currentPropertyName() const override { return QString(); }
    void setObject(QObject *Object) override { FObject = Object; }
    // Keeps the last value told for each property name and leaves the changed flag aside. A
    // property nobody reports stays absent, so a lookup gives an invalid value and the test fails.
    void setPropertyValue(const QString &Name, const QVariant &Value, bool) override { Shown[Name] = Value; }
    void setReadOnly(bool) override {}
    QMap<QString, QVariant> Shown;

private:
    QDesignerFormEditorInterface *FCore;
    QObject *FObject = nullptr;
};

// After the connection dialog's Ok the property sheet shows the values it set.
TEST(DesignerPlugin, SheetShowsWhatADialogChanged)
{
    QDesignerFormEditorInterface &core = FullFormEditor();
    QDesignerFormWindowInterface *form = core.formWindowManager()->createFormWindow();
    ASSERT_TRUE(form->setContents(QString::fromUtf8(FormWithTiles)));
    QCoreApplication::processEvents();
    QWidget *tile = form->mainContainer()->findChild<QWidget *>("Session1");
    ASSERT_TRUE(tile);
    // The recording editor lives on the stack, but the form editor lasts for the whole program, so
    // the earlier one is remembered and put back before this test ends.
    QDesignerPropertyEditorInterface *previous = core.propertyEditor();
    RecordingPropertyEditor shown(&core);
    core.setPropertyEditor(&shown);
    // Makes the tile the object on display, as if the user had selected it, so that its new values
    // are the ones to report.
    shown.setObject(tile);
    auto *menu = qt_extension<QDesignerTaskMenuExtension *>(core.extensionManager(), tile);
    ASSERT_TRUE(menu);
    {
        DialogAnswer answer([&](QDialog *dialog) {
            auto *address = dialog->findChild<QLineEdit *>("eAddress");
            ASSERT_TRUE(address);
            address->setText("mainframe.example");
            // Clicks the real Ok button instead of calling accept(), so whatever the dialog hangs
            // on that button runs too.
            dialog->findChild<QPushButton *>("btnOk")->click();
        });
        menu->preferredEditAction()->trigger();
    }
    core.setPropertyEditor(previous);
    // The dialog's address field ends up in the component's Host property, and the editor on
    // display is told of it under that name.
    EXPECT_EQ(shown.Shown.value("Host").toString(), "mainframe.example")
        << QStringList(shown.Shown.keys()).join(",").toStdString();
    EXPECT_TRUE(form->contents().contains("mainframe.example"));
    delete form;
}

// A form's values that do not fit a property are refused with a message that
// names the property and the value; the component keeps its own.
TEST(DesignerPlugin, FormValuesThatDoNotFitAreRefusedByName)
{
    // Each widget tries one kind of value: letters in a number element, a number past the range,
    // and text where a number or a known name is needed. Fine is the control that must be taken
    // over without a message.
    QByteArray ui = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <widget class="qvn::TQvn3270E" name="Letters">
   <property name="Port" stdset="0"><number>abc</number></property>
  </widget>
  <widget class="qvn::TQvn3270E" name="TooLarge">
   <property name="Port" stdset="0"><number>999999</number></property>
  </widget>
  <widget class="qvn::TQvn3270E" name="Text">
   <property name="Port" stdset="0"><cstring>twenty</cstring></property>
   <property name="TerminalType" stdset="0"><cstring>tt9999</cstring></property>
  </widget>
  <widget class="qvn::TQvn3270E" name="Fine">
   <property name="Port" stdset="0"><number>2323</number></property>
  </widget>
 </widget>
</ui>)";
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &Text) {
        warnings << Text;
    });
    std::unique_ptr<QWidget> form = LoadForm(ui);
    qInstallMessageHandler(previous);
    ASSERT_TRUE(form);
    const QString all = warnings.join(QLatin1Char('\n'));
    // Pieces of the messages rather than whole texts, so the wording around them may change. Text
    // has two bad values and both must be reported, which shows that refusing one does not end the
    // reading of the others.
    for (const char *expected : {"Letters", "TooLarge", "Port = \"999999\"", "Port = \"twenty\"", "not a number",
                                 "TerminalType = \"tt9999\"", "1 to 65535"})
        EXPECT_TRUE(all.contains(QLatin1String(expected))) << expected << " in:\n" << all.toStdString();
    EXPECT_FALSE(all.contains("Fine")) << all.toStdString();
    // 23 is the port a component has when the form gives none that fits; none of the bad values
    // may replace it, not even in part.
    for (const char *name : {"Letters", "TooLarge", "Text"})
        EXPECT_EQ(ComponentNamed(form.get(), name, "qvn::TComponent")->property("Port").toInt(), 23) << name;
    EXPECT_EQ(ComponentNamed(form.get(), "Fine", "qvn::TComponent")->property("Port").toInt(), 2323);
}

// Every action of every component's task menu opens its dialog (the double-click
// runs the first): the plugin reaches each forms library it links.
TEST(DesignerPlugin, EveryTaskMenuActionOpensItsDialog)
{
    FormEditor editor;
    QStringList opened;
    for (QDesignerCustomWidgetInterface *entry : Plugin()->customWidgets()) {
        QWidget form;
        QWidget *widget = entry->createWidget(&form);
        QDesignerTaskMenuExtension *menu = editor.TaskMenu(widget);
        if (!menu)
            continue;
        for (QAction *action : menu->taskActions()) {
            // The label is the class without its namespace plus the action's object name, or its
            // text where it has no name: "TQvnLPD CodePage", but "TQvn3270E Connection
            // Settings...".
            const QString what = entry->name().mid(5) + QLatin1Char(' ') +
                                 (action->objectName().isEmpty() ? action->text() : action->objectName());
            // Stays as it is when an action returns without opening a dialog, so that action shows
            // up in the comparison instead of going unnoticed.
            QString dialogClass = QStringLiteral("(none)");
            {
                DialogAnswer answer([&](QDialog *dialog) {
                    dialogClass = QString::fromLatin1(dialog->metaObject()->className());
                    // Rejected at once, so one action leaves no new value behind for the next
                    // action on the same component.
                    dialog->reject();
                });
                action->trigger();
            }
            opened << what + QStringLiteral(": ") + dialogClass;
        }
    }
    // Follows the palette order and, within a component, the order of its menu. Components without
    // a menu or with an empty one, such as TQvnSync and TQvnXmlBroker, add no line. A new property
    // editor needs its line at the matching place.
    const QStringList expected{
        "TQvn3270E Connection Settings...: qvn::ConnectionDialog",
        "TQvn3270E CodePage: QInputDialog",
        "TQvn3270E SSLMethod: QInputDialog",
        "TQvn3270E SSLVerifyFlags: QDialog",
        "TQvn3270E TerminalType: QInputDialog",
        "TQvn3270E SuffixType: QInputDialog",
        "TQvn3287 Connection Settings...: qvn::ConnectionDialog",
        "TQvn3287 CodePage: QInputDialog",
        "TQvn3287 Printer: qvn::TQvnPrinterEd",
        "TQvn3287 SSLMethod: QInputDialog",
        "TQvn3287 SSLVerifyFlags: QDialog",
        "TQvn3287 AttachMode: QInputDialog",
        "TQvn3812 Connection Settings...: qvn::ConnectionDialog",
        "TQvn3812 CodePage: QInputDialog",
        "TQvn3812 Printer: qvn::TQvnPrinterEd",
        "TQvn3812 SSLMethod: QInputDialog",
        "TQvn3812 SSLVerifyFlags: QDialog",
        "TQvn3812 FormFeed: QInputDialog",
        "TQvnIndFile File Transfer Settings...: qvn::TQvnIndFileSettings",
        "TQvnIndFile Direction: QInputDialog",
        "TQvnIndFile HostKind: QInputDialog",
        "TQvnIndFile Recfm: QInputDialog",
        "TQvnIndFile Units: QInputDialog",
        "TQvn5250 Connection Settings...: qvn::ConnectionDialog",
        "TQvn5250 CodePage: QInputDialog",
        "TQvn5250 SSLMethod: QInputDialog",
        "TQvn5250 SSLVerifyFlags: QDialog",
        "TQvn5250 TerminalType: QInputDialog",
        "TQvn5250 SuffixType: QInputDialog",
        "TQvnEmulator Screen Properties...: qvn::TScrSettings",
        "TQvnHotspots Hot Spots...: qvn::TQvnHotSpotsDlg",
        "TQvnHotspots ViewAs: QInputDialog",
        "TQvnAidHook Map3270: qvn::TKeyboardEditor",
        "TQvnAidHook Map5250: qvn::TKeyboardEditor",
        "TQvnAidHook KbdKind: QInputDialog",
        "TQvnStatusBar Status Bar Settings...: QDialog",
        "TQvnMacro Macros...: QMessageBox",
        "TQvnProfiles StreamingType: QInputDialog",
        "TQvnMyHost CodePage: QInputDialog",
        "TQvnXmlClient CodePage: QInputDialog",
        "TQvnLPD CodePage: QInputDialog",
        "TQvnLPD QueuePrinter: qvn::TQvnPrinterEd",
        "TQvnLPD DeleteFileAfterPrint: QInputDialog",
        "TQvnXmlVirtual CodePage: QInputDialog",
    };
    EXPECT_EQ(opened, expected) << opened.join(QLatin1Char('\n')).toStdString();
}

#endif
