#pragma once
// A table of palette components as design time sees them: each has a meta-object
// of its own, lists its published properties by name, and a value set by name
// reaches the component's own getter.

#include "session/uQvnComApi.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaProperty>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace qvn::test {

inline QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_design";
    static char *argv[] = {name, nullptr};
    static QApplication *app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    return app ? *app : *qobject_cast<QApplication *>(QApplication::instance());
}

inline QStringList PropertyNames(const QMetaObject &Meta)
{
    QStringList names;
    for (int i = 0; i < Meta.propertyCount(); ++i)
        names << QString::fromLatin1(Meta.property(i).name());
    return names;
}

struct Row {
    const char *ClassName;
    std::function<std::unique_ptr<QObject>()> Make;
    QStringList Published;
    // One property set by name (none when null) and what the component's own getter must then give.
    const char *SetName;
    QVariant Value;
    std::function<QVariant(QObject *)> Get;
    QVariant Stored = Value;
};

template <class T> std::unique_ptr<QObject> Make() { return std::make_unique<T>(); }
template <class T> T *As(QObject *o) { return static_cast<T *>(o); }
inline QVariant Ref(TQvnComApi *p) { return QVariant::fromValue(p); }

inline void CheckPublished(const std::vector<Row> &Rows)
{
    App();
    for (const Row &row : Rows) {
        SCOPED_TRACE(row.ClassName);
        std::unique_ptr<QObject> component = row.Make();
        const QMetaObject &meta = *component->metaObject();
        EXPECT_STREQ(meta.className(), row.ClassName);
        const QStringList names = PropertyNames(meta);
        for (const QString &name : row.Published)
            EXPECT_TRUE(names.contains(name)) << name.toStdString();
        if (row.SetName == nullptr)
            continue;
        ASSERT_TRUE(component->setProperty(row.SetName, row.Value)) << row.SetName;
        EXPECT_EQ(row.Get(component.get()), row.Stored) << row.SetName;
        EXPECT_EQ(component->property(row.SetName), row.Stored) << row.SetName;
    }
}

} // namespace qvn::test
