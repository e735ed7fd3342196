#pragma once
// Components on a form. A non-visual component sits in a small tile widget
// that owns it: properties a form sets on the tile (dynamic properties, as a
// form loader sets them) go to the component. A property that refers to
// another component is kept in the form as that component's object name and
// resolved by name once the form is complete: on a tile under the property's
// own name, on a widget component (whose own property of that name holds the
// pointer) as the string property of the name followed by "Name". At run time
// tiles stay hidden.

#include "runtime/Component.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <map>

class QMetaProperty;

namespace qvn {

// The references of one component by object name, resolved within its form.
class FormReferences : public QObject {
    Q_OBJECT
public:
    // Holder: the widget on the form; Component: the object whose properties refer.
    FormReferences(QWidget *Holder, QObject *Component);

    // For a widget component: the form property that names the target of a reference.
    // True for a property that holds another component.
    static bool IsReference(const QMetaProperty &Property);
    static QByteArray NameProperty(const QByteArray &Reference) { return Reference + "Name"; }
    // Names the target of a reference (empty: none); set at once when it is on
    // the form, else once the form is complete.
    bool Set(const QByteArray &Reference, const QString &Target);
    // The name of the referenced object (pending or set).
    QString Target(const QByteArray &Reference) const;

    // Resolves the references of every component of the form that holds Member, then
    // ends the loading of the tiles' components (all references first: a form is
    // complete only then).
    static void FinishLoading(QWidget *Member);
    void ScheduleFinish();

protected:
    // On a widget component: the "Name" properties of its references.
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void Resolve();
    static QObject *FindByName(QWidget *Root, const QString &Name);

    QWidget *FHolder;
    QPointer<QObject> FComponent;
    std::map<QByteArray, QString> FPending;
    bool FFinishScheduled = false;
};

class ComponentTile : public QWidget {
    Q_OBJECT
public:
    // A tile for Component that answers to ClassName as its class name, as a form
    // editor saves a widget under its class name (it stays a ComponentTile).
    static ComponentTile *New(const QString &ClassName, TComponent *Component, bool Designing, QWidget *Parent);
    ~ComponentTile() override;

    TComponent *Component() const { return FComponent; }
    QString ClassName() const { return FClassName; }

    // A property of the component as a form keeps it: references as object names.
    QVariant ComponentProperty(const QByteArray &Name) const;
    // Writes a value kept by a form into the component; false when the component has
    // no such property, the value is not one of the property's (not a number, a
    // port out of range, a name its enumeration lacks) or the component refuses it.
    // Why then names the property, the value and what is wrong.
    bool SetComponentProperty(const QByteArray &Name, const QVariant &Value, QString *Why = nullptr);
    // The value the property had when the component was created.
    QVariant DefaultValue(const QByteArray &Name) const;
    // What the tile shows within Width pixels.
    QString Caption(int Width) const;

protected:
    ComponentTile(const QString &ClassName, TComponent *Component, bool Designing, QWidget *Parent);
    bool event(QEvent *Event) override;
    void paintEvent(QPaintEvent *Event) override;
    QSize sizeHint() const override;

private:
    bool WriteComponentProperty(const QByteArray &Name, const QVariant &Value, QString &Why);

    QString FClassName;
    // Null once something else freed the component.
    QPointer<TComponent> FComponent;
    FormReferences *FReferences;
    std::map<QByteArray, QVariant> FDefaults;
};

} // namespace qvn
