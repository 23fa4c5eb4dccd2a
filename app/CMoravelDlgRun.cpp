// The run handlers of the dialog: starting a run and showing its results.
#include "CAnimatedPicture.h"
#include "CMoravelDlg.h"
#include "MessageBox.h"
#include "StringTable.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// Loads a resource string as a QString so that it can take .arg() placeholders.
QString Res(int id)
{
    return QString::fromStdString(LoadResString(id));
}

} // namespace

// Called with true before planning and with false once the run is over. While running, the listed
// controls are locked, the picture and control 1007 are shown, stop is enabled, and the count
// timer ticks.
void CMoravelDlg::SetRunning(bool running)
{
    for (int id : {1004, 1005, 1001, 1002}) {
        m_controls[id]->setEnabled(!running);
    }
    m_picture->setVisible(running);
    m_controls[1007]->setVisible(running);
    m_stopButton->setEnabled(running);
    if (running) {
        m_countTimer->start();
    } else {
        m_countTimer->stop();
    }
}

// The first press only requests a stop and shows how many devices are still in flight, choosing
// message 1050 for exactly one and 1049 otherwise. A press after the request abandons those
// devices.
void CMoravelDlg::OnStop()
{
    if (!m_run.IsRunning()) {
        return;
    }
    if (!m_run.StopRequested()) {
        const int inFlight = m_run.RequestStop();
        ShowProgress(Res(inFlight == 1 ? 1050 : 1049).arg(inFlight));
        return;
    }
    m_run.Abandon();
}

void CMoravelDlg::OnStopSignal(int signal)
{
    // Only the first signal is kept; later ones do not overwrite it.
    if (m_signal == 0) {
        m_signal = signal;
    }
    if (!m_run.IsRunning()) {
        QDialog::reject();
        return;
    }
    // OnConfigResult rejects the dialog once the run's last result arrives.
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
    // The question is formatted with the results stored so far and the run's total devices.
    const QString question = Res(1051).arg(m_recorder->Stored()).arg(m_recorder->Total());
    // The injected question, when one is set, replaces the message box.
    const bool stop =
        m_stopQuestion ? m_stopQuestion(question)
                       : QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    if (stop) {
        m_closeWhenDone = true;
        OnStop();
    }
    // Always false while a run goes on; the dialog closes later from OnConfigResult.
    return false;
}

std::string CMoravelDlg::ProductTypeText() const
{
    return m_productCombo->currentText().toStdString();
}

void CMoravelDlg::OnSetDefaultConfig()
{
    // Pull the edit boxes into the members; the run takes copies.
    m_strUserName = m_userEdit->text().toStdString();
    m_strPassword = m_passwordEdit->text().toStdString();

    QVariant ordinal = m_productCombo->currentData();
    // An empty combo text or an item without data gives -1, the value of
    // CProductTypeCheck::UNCHECKED.
    int32_t productType = ProductTypeText().empty() || !ordinal.isValid() ? -1 : ordinal.toInt();
    int message = CConfigRun::CheckRun(*m_table, m_profile, productType);
    // A nonzero result is the resource id of the message to show, and the run does not start.
    if (message != 0) {
        ShowMessageBox(LoadResString(message).c_str());
        return;
    }
    SetRunning(true);
    m_run.ChooseProductType(productType);
    const int started = m_run.Plan(*m_table, m_profile, m_strUserName, m_strPassword);
    // Every device is in the journal, as pending, before the first starts.
    RecordRunStart();
    m_run.Launch();
    // If no device started, no result will ever arrive, so the run ends here.
    if (started == 0) {
        SetRunning(false);
        RecordRunEnd();
    }
}

int CMoravelDlg::OnConfigResult(const CONFIG_RESULT& result)
{
    // over is true when the run has its last result; the result is recorded before the run is
    // ended.
    const bool over = m_run.OnConfigResult(*m_table, result);
    RecordRunResult(result);
    if (over) {
        SetRunning(false);
        RecordRunEnd();
        // The flag is cleared so that the next run does not close the dialog.
        if (m_closeWhenDone) {
            m_closeWhenDone = false;
            QDialog::reject();
        }
    }
    return 1;
}
