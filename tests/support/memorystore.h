#pragma once
// A password store held in memory, standing in for the desktop keyring in
// tests. It can be told to fail, as a keyring that is not available does.

#include <QMap>

#include "sites/passwordstore.h"

class MemoryStore final : public passwords::Store {
public:
    passwords::StoreKind kind() const override { return passwords::StoreKind::Keyring; }
    passwords::Answer read(const QString& entry) override
    {
        if (!failure.isEmpty())
            return {passwords::Answer::Failed, {}, failure};
        if (!entries.contains(entry))
            return {passwords::Answer::NotFound, {}, {}};
        return {passwords::Answer::Found, entries.value(entry), {}};
    }
    passwords::Answer write(const QString& entry, const QString& password) override
    {
        if (!failure.isEmpty() || refused.contains(entry))
            return {passwords::Answer::Failed, {}, failure.isEmpty() ? QStringLiteral("refused") : failure};
        entries.insert(entry, password);
        return {passwords::Answer::Found, {}, {}};
    }
    passwords::Answer remove(const QString& entry) override
    {
        if (!failure.isEmpty())
            return {passwords::Answer::Failed, {}, failure};
        return {entries.remove(entry) ? passwords::Answer::Found : passwords::Answer::NotFound, {}, {}};
    }

    QMap<QString, QString> entries;
    QString failure;      // set: every request fails with it
    QStringList refused;  // entries a write fails for
};
