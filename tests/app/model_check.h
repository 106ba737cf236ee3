#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QStringList>
#include <memory>

// Qt's model tester on a model for the lifetime of the object; every complaint it makes while the
// model is used fails the test.
class ModelCheck {
public:
    explicit ModelCheck(QAbstractItemModel* model) {
        failures().clear();
        previous_ = qInstallMessageHandler(&ModelCheck::handler);
        tester_ = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelCheck() {
        tester_.reset();
        qInstallMessageHandler(previous_);
        EXPECT_TRUE(failures().isEmpty()) << failures().join("\n").toStdString();
    }

private:
    static QStringList& failures() {
        static QStringList list;
        return list;
    }
    static void handler(QtMsgType type, QMessageLogContext const&, QString const& text) {
        if (type != QtDebugMsg && text.contains("FAIL"))
            failures() << text;
    }

    QtMessageHandler previous_ = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};
