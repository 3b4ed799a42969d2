/*
 * Turns a callable into a predicate: evaluation hands it the object and ignores the variables, and
 * the caller's description serves as the format text.
 */
#include "THPredicate.h"

namespace {

class THBlockPredicate final : public THPredicate {
public:
    THBlockPredicate(std::function<bool(const THKeyValueCoding *)> block, QString description)
        : m_block(std::move(block)), m_description(std::move(description))
    {
    }

    bool evaluateWithObject(const THKeyValueCoding *object, const QVariantMap &) const override
    {
        // Calling an empty std::function would throw, so a predicate without a block matches
        // nothing.
        return m_block && m_block(object);
    }
    QString predicateFormat() const override { return m_description; }

private:
    std::function<bool(const THKeyValueCoding *)> m_block;
    QString m_description;
};

}

THPredicatePtr THPredicate::predicateWithBlock(std::function<bool(const THKeyValueCoding *)> block, QString description)
{
    return std::make_shared<THBlockPredicate>(std::move(block), std::move(description));
}
