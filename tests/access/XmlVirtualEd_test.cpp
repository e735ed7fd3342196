// The virtual session's connection editor, offscreen: the file name and the
// named connection profiles.
#include "access/forms/AccessForms.h"
#include "access/forms/uQvnXmlVirtualEd.h"
#include "access/uQvnXmlVirtual.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "support/TempFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "support/WidgetApp.h"

#include <gtest/gtest.h>


namespace qvn {
namespace {

// Qt widgets cannot be constructed before the application object exists, so each test calls this
// ahead of its first widget.
void EnsureApp() { test::WidgetApp(); }

// Copies the entries in display order, so comparisons check the order as well as the names.
QStringList Items(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

TEST(XmlVirtualEd, ConnectionProfiles)
{
    EnsureApp();
    test::TempFiles dir;
    // Declared before the session and the editors, which refer to it, so that it is destroyed
    // after them.
    TQvnProfiles store;
    store.SetFileName(dir.File("profiles.xml"));
    TQvnXmlVirtual session;
    session.SetQvnProfiles(&store);
    session.SetConnString("Address=/screens/logon.xml;");

    TQvnXmlVirtualEd ed;
    QStringList answers;
    QStringList told;
    // Stands in for the name prompt. Each call takes the next queued answer; an empty queue
    // returns false, as a cancelled prompt would.
    ed.AskName = [&](const QString &, const QString &Prompt, QString &Value) {
        EXPECT_EQ(Prompt, "Enter connection name:");
        if (answers.isEmpty())
            return false;
        Value = answers.takeFirst();
        return true;
    };
    ed.Tell = [&](const QString &, const QString &Message) { told << Message; };
    ed.Confirm = [](const QString &, const QString &) { return true; };
    ed.SetTelnet(&session);
    // The editor has not been shown, so isVisible would be false in any case; isVisibleTo tells
    // whether the group would appear with it.
    EXPECT_TRUE(ed.gbProfiles->isVisibleTo(&ed));
    EXPECT_EQ(ed.eAddress->text(), "/screens/logon.xml");
    EXPECT_EQ(ed.cbProfiles->count(), 0);

    // A new profile stores the address shown at that moment: Orders gets logon.xml, and Menu gets
    // menu.xml after the edit below.
    answers << "Orders";
    ed.bNewClick();
    ed.eAddress->setText("/screens/menu.xml");
    answers << "Menu";
    ed.bNewClick();
    EXPECT_EQ(Items(ed.cbProfiles), (QStringList{"Orders", "Menu"}));
    EXPECT_EQ(ed.GetCurrentProfile(), "Menu");
    // Profile names are compared without regard to case, so "orders" collides with Orders.
    answers << "orders";
    ed.bNewClick();
    EXPECT_EQ(told, QStringList{"The specified connection already exists!"});

    // Choosing a profile reads its file name back.
    ed.cbProfilesClick(0);
    EXPECT_EQ(ed.eAddress->text(), "/screens/logon.xml");

    // Orders is the current profile now, and Menu belongs to the other entry, so the rename is
    // refused and the list stays as it was.
    answers << "Menu";
    ed.bRenameClick();
    EXPECT_EQ(told.last(), "The connection name already exists!");
    answers << "Sales";
    ed.bRenameClick();
    EXPECT_EQ(Items(ed.cbProfiles), (QStringList{"Sales", "Menu"}));

    // With the first entry gone the editor moves to the remaining one and loads its address.
    ed.bDeleteClick();
    EXPECT_EQ(Items(ed.cbProfiles), QStringList{"Menu"});
    EXPECT_EQ(ed.GetCurrentProfile(), "Menu");
    EXPECT_EQ(ed.eAddress->text(), "/screens/menu.xml");

    // docs/images/xmlvirtual-editor.png comes from here, run under Xvfb with this set.
    const QString shot = qEnvironmentVariable("QVN_EDITOR_SHOT");
    if (!shot.isEmpty()) {
        ed.show();
        QApplication::processEvents();
        EXPECT_TRUE(ed.grab().save(shot));
    }

    // A fresh editor finds what was stored.
    ed.done(QDialog::Accepted);
    // Accepting the first editor also handed its address to the session, which began with
    // logon.xml and now starts with menu.xml.
    TQvnXmlVirtualEd again;
    again.SetTelnet(&session);
    EXPECT_EQ(Items(again.cbProfiles), QStringList{"Menu"});
    EXPECT_EQ(session.GetStartFilename(), "/screens/menu.xml");
}

TEST(XmlVirtualEd, FileNameAndEmbedding)
{
    EnsureApp();
    TQvnXmlVirtual session;
    TQvnXmlVirtualEd ed;
    ed.SetTelnet(&session);
    EXPECT_FALSE(ed.gbProfiles->isVisibleTo(&ed)); // no profile store

    struct Case {
        const char *Param, *File;
    };
    // The key is found in either case and its value ends at "&"; without the key, the text up to
    // the first semicolon is the file name.
    for (const Case &c : {Case{"CONNSTRING=/a/b.xml&X=1", "/a/b.xml"}, Case{"connstring=c.xml", "c.xml"},
                          Case{"d.xml;Port=1", "d.xml"}, Case{"e.xml", "e.xml"}}) {
        ed.SetConnParam(c.Param);
        EXPECT_EQ(ed.eAddress->text(), c.File) << c.Param;
    }
    // Blanks alone count as no file name.
    ed.eAddress->setText("   ");
    EXPECT_THROW(ed.GetConnParam(), EQvnException);
    QStringList told;
    ed.Tell = [&](const QString &, const QString &Message) { told << Message; };
    ed.done(QDialog::Accepted); // refused: stays open
    EXPECT_EQ(told, QStringList{"Invalid input value"});
    // A button whose work fails tells why; nothing is thrown into Qt.
    EXPECT_NO_THROW(ed.bNew->click());
    EXPECT_EQ(told, (QStringList{"Invalid input value", "Invalid input value"}));

    // Through the session: embedded into a parent window, closed with OK.
    RegisterAccessForms();
    QWidget host;
    host.show();
    session.SetStartFilename("start.xml");
    session.ShowEditor(std::uintptr_t(host.winId()));
    // True closes the editor as OK does, so the address goes back to the session.
    session.CloseEditor(true);
    EXPECT_EQ(session.GetStartFilename(), "start.xml");
    // The registration is shared beyond this test, so it is emptied again at the end.
    XmlVirtualEditForms::Point().Register({});
}

} // namespace
} // namespace qvn
