#pragma once
// List of strings, each with an untyped object pointer (not owned). Look-ups
// ignore ASCII case unless CaseSensitive is set; "name=value" entries are
// reached through Names/Values. Index errors throw ERangeError.

#include <QString>
#include <QStringList>

#include <vector>

namespace qvn {

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
    TStringList() = default;

    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }

    // Index of the new string (in a sorted list: its sorted place; with dupIgnore
    // an existing equal string's index and nothing is added).
    int Add(const QString &s);
    int AddObject(const QString &s, void *object);
    void AddStrings(const TStringList &other);
    void Insert(int index, const QString &s);          // not allowed in a sorted list
    void InsertObject(int index, const QString &s, void *object);
    void Delete(int index);
    void Clear();
    void Exchange(int a, int b);

    const QString &Strings(int index) const;
    const QString &operator[](int index) const { return Strings(index); }
    void SetStrings(int index, const QString &s);
    void *Objects(int index) const;
    void SetObjects(int index, void *object);

    int IndexOf(const QString &s) const;
    int IndexOfName(const QString &name) const;
    int IndexOfObject(const void *object) const;

    // "name=value" access; the separator is '='.
    QString Names(int index) const;          // empty when the entry holds no '='
    QString ValueFromIndex(int index) const; // the text after the first '='
    QString Values(const QString &name) const;
    // Sets or adds "name=value"; an empty value removes the entry.
    void SetValue(const QString &name, const QString &value);

    // Every string followed by CR LF.
    QString Text() const;
    // Replaces the contents with the lines of text (CR LF, LF or CR breaks).
    void SetText(const QString &text);
    QStringList ToStringList() const;

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    void Sort();
    // Binary search in a sorted list: true and the index when found, else false
    // and the insertion index.
    bool Find(const QString &s, int &index) const;

private:
    struct Item {
        QString Str;
        void *Obj = nullptr;
    };
    int Compare(const QString &a, const QString &b) const;
    void Check(int index) const;

    std::vector<Item> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = dupIgnore;
};

} // namespace qvn
