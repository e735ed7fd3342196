// The dialogs' registration points: a registered factory makes the form, an
// empty one leaves the caller without a form (its headless rule applies).
#include "session/uQvnCertificateFrm.h"
#include "session/uQvnConnDlgIntf.h"
#include "session/uQvnPasswordFrm.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

// Checks that each registration point hands out what its factory makes, and null when no factory
// is set. The small dialogs below give fixed answers, so a result can be traced back to the
// factory that made it. Registrations outlive a single test, and the first test begins by
// expecting empty points, so both tests leave the points they used empty.
struct CertificateFrm : TQvnCertificateFrm {
    int ShowModal() override { return mrOk; }
};

struct PasswordFrm : TQvnPasswordFrm {
    bool InputPassword(QByteArray &password) override
    {
        password = "secret";
        return true;
    }
};

struct ConnDlg : TQvnConnDlg {
    explicit ConnDlg(TQvnTelnet *owner) : Owner(owner) {}
    void SetTelnet(TQvnTelnet *) override {}
    void Edit() override {}
    int GetModalResult() const override { return mrCancel; }
    void SetModalResult(int) override {}
    void Close() override {}
    TQvnTelnet *Owner;
};

TEST(FormRegistry, RegisteredFactoryMakesTheFormAndAnEmptyOneRemovesIt)
{
    EXPECT_EQ(NewCertificateFrm(), nullptr);
    EXPECT_EQ(NewPasswordFrm(), nullptr);
    EXPECT_EQ(NewConnDlg(nullptr), nullptr);

    RegisterCertificateFrm([] { return std::make_unique<CertificateFrm>(); });
    RegisterPasswordFrm([] { return std::make_unique<PasswordFrm>(); });
    RegisterConnDlg([](TQvnTelnet *owner) { return std::make_unique<ConnDlg>(owner); });

    EXPECT_EQ(NewCertificateFrm()->ShowModal(), TQvnCertificateFrm::mrOk);
    QByteArray password;
    EXPECT_TRUE(NewPasswordFrm()->InputPassword(password));
    EXPECT_EQ(password, "secret");
    auto *owner = reinterpret_cast<TQvnTelnet *>(0x1000); // only passed through
    const std::unique_ptr<TQvnConnDlg> dlg = NewConnDlg(owner);
    ASSERT_NE(dlg, nullptr);
    // The cast holds only because the factory registered above makes a ConnDlg. Its stored Owner
    // shows that the argument reached the factory unchanged.
    EXPECT_EQ(static_cast<ConnDlg *>(dlg.get())->Owner, owner);

    RegisterCertificateFrm(nullptr);
    RegisterPasswordFrm(nullptr);
    RegisterConnDlg(nullptr);
    EXPECT_EQ(NewCertificateFrm(), nullptr);
    EXPECT_EQ(NewPasswordFrm(), nullptr);
    EXPECT_EQ(NewConnDlg(owner), nullptr);
}

TEST(FormRegistry, AFactoryMayRegisterAgainWhileItRuns)
{
    // A one-shot factory removes itself: the point's lock is not held meanwhile.
    RegisterPasswordFrm([] {
        // This replaces the factory that is running. The lambda captures nothing, so the return
        // after it needs no state from the replaced one.
        RegisterPasswordFrm(nullptr);
        return std::make_unique<PasswordFrm>();
    });
    EXPECT_NE(NewPasswordFrm(), nullptr);
    EXPECT_EQ(NewPasswordFrm(), nullptr);
}

} // namespace
} // namespace qvn
