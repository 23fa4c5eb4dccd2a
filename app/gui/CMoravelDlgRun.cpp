// The run handlers of the dialog: starting a run and showing its results.
#include "CAnimatedPicture.h"
#include "CDeviceRows.h"
#include "CJournalLocation.h"
#include "CLogger.h"
#include "CMemoryDeviceTable.h"
#include "CMoravelDlg.h"
#include "MessageBox.h"
#include "StringTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <set>
#include <utility>

void CMoravelDlg::SetRunning(bool running)
{
    for (int id : {1004, 1005, 1001, 1002}) {
        m_controls[id]->setEnabled(!running);
    }
    m_picture->setVisible(running);
    m_controls[1007]->setVisible(running);
    m_stopButton->setEnabled(running);
    // A run of its own and the automatic mode do not mix; the box stays
    // usable while it is the automatic run.
    m_automaticBox->setEnabled(!running || m_planner != nullptr);
    if (running) {
        m_countTimer->start();
    } else {
        m_countTimer->stop();
    }
}

void CMoravelDlg::OnStop()
{
    if (!m_run.IsRunning()) {
        return;
    }
    if (!m_run.StopRequested()) {
        EndAutomatic();
        if (!m_run.IsRunning()) {
            return; // nobody was at work: the run is over
        }
        const int inFlight = m_run.RequestStop();
        ShowProgress(Res(inFlight == 1 ? 1050 : 1049).arg(inFlight));
        return;
    }
    m_run.Abandon();
}

void CMoravelDlg::OnStopSignal(int signal)
{
    if (m_signal == 0) {
        m_signal = signal;
    }
    if (!m_run.IsRunning()) {
        QDialog::reject();
        return;
    }
    m_closeWhenDone = true;
    OnStop();
}

void CMoravelDlg::SetStopQuestion(std::function<bool(const QString&)> ask)
{
    m_stopQuestion = std::move(ask);
}

bool CMoravelDlg::MayClose()
{
    if (!m_run.IsRunning()) {
        return true;
    }
    if (m_closeWhenDone) {
        // Asked already, and the run is stopping: closing again abandons
        // the devices at work.
        OnStop();
        return false;
    }
    const QString question = Res(1051).arg(m_recorder->Stored()).arg(m_recorder->Total());
    const bool stop =
        m_stopQuestion ? m_stopQuestion(question)
                       : QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    if (stop) {
        m_closeWhenDone = true;
        OnStop();
    }
    return false;
}

std::string CMoravelDlg::ProductTypeText() const
{
    return m_productCombo->currentText().toStdString();
}

bool CMoravelDlg::TakeRunSettings(bool needTicked, int32_t& productType)
{
    // Pull the edit boxes into the members; the run takes copies.
    m_strUserName = m_userEdit->text().toStdString();
    m_strPassword = m_passwordEdit->text().toStdString();

    QVariant ordinal = m_productCombo->currentData();
    productType = ProductTypeText().empty() || !ordinal.isValid() ? -1 : ordinal.toInt();
    int message = needTicked ? CConfigRun::CheckRun(*m_table, m_profile, productType)
                             : CConfigRun::CheckProfile(*m_table, m_profile, productType);
    if (message != 0) {
        ShowMessageBox(LoadResString(message).c_str());
        return false;
    }
    m_run.ChooseProductType(productType);
    return true;
}

void CMoravelDlg::OnSetDefaultConfig()
{
    int32_t productType = -1;
    if (!TakeRunSettings(true, productType)) {
        return;
    }
    SetRunning(true);
    const int started = m_run.Plan(*m_table, m_profile, m_strUserName, m_strPassword);
    // Every device is in the journal, as pending, before the first starts.
    RecordRunStart(*m_table);
    m_run.Launch();
    if (started == 0) {
        SetRunning(false);
        RecordRunEnd();
    }
}

void CMoravelDlg::OnAutomatic(bool on)
{
    if (!on) {
        EndAutomatic();
        return;
    }
    int32_t productType = -1;
    if (m_run.IsRunning() || !TakeRunSettings(false, productType)) {
        const QSignalBlocker quiet(m_automaticBox);
        m_automaticBox->setChecked(false);
        return;
    }
    // What this profile has done already, by the journal; one that cannot be
    // read is said in the log and done is then nothing.
    std::set<std::string> done;
    std::string error;
    std::unique_ptr<CJournal> journal =
        CJournalLocation::Create(CJournalLocation::Choose(""), error);
    if (journal != nullptr &&
        !CAttemptPlanner::ReadDone(*journal, m_profile.FileSha256(), done, error)) {
        MORAVEL_LOG(2, "the journal cannot say which devices are done: %s", error.c_str());
        done.clear();
    }
    journal.reset();
    m_planner =
        std::make_unique<CAttemptPlanner>(CAttemptPlanner::DEFAULT_RETRIES, std::move(done));
    SetRunning(true);
    m_run.Open(m_profile, m_strUserName, m_strPassword);
    // The run begins with no device; each joins it as it is started.
    RecordRunStart(CMemoryDeviceTable());
    AutomaticStep();
}

void CMoravelDlg::AutomaticStep()
{
    if (!m_planner || !m_run.IsOpen()) {
        return;
    }
    std::vector<std::string> skipped;
    const std::vector<int> due = m_planner->Due(*m_table, CAttemptPlanner::Clock::now(), skipped);
    for (const std::string& mac : skipped) {
        MORAVEL_LOG(2, "%s skipped: already configured with this profile", mac.c_str());
    }
    if (due.empty()) {
        return;
    }
    for (int row : due) {
        m_table->SetTicked(row, true);
    }
    const std::vector<int32_t> added = m_run.Add(*m_table, due);
    m_recorder->AddDevices(*m_table, m_run, added);
    for (int32_t slot : added) {
        m_planner->Started(
            m_table->Text(m_run.Items().at(size_t(slot))->rowIndex, CDeviceRows::COLUMN_MAC));
    }
    m_run.Launch();
    ShowRunCount();
}

void CMoravelDlg::EndAutomatic()
{
    if (!m_planner) {
        return;
    }
    {
        const QSignalBlocker quiet(m_automaticBox);
        m_automaticBox->setChecked(false);
    }
    m_planner.reset();
    // The devices at work finish; the run ends with the last of them.
    if (m_run.IsOpen() && m_run.Close()) {
        SetRunning(false);
        RecordRunEnd();
    }
}

int CMoravelDlg::OnConfigResult(const CONFIG_RESULT& result)
{
    const bool over = m_run.OnConfigResult(*m_table, result);
    RecordRunResult(result);
    if (over) {
        SetRunning(false);
        RecordRunEnd();
        if (m_closeWhenDone) {
            m_closeWhenDone = false;
            QDialog::reject();
        }
    }
    return 1;
}
