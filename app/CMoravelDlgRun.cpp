// The run handlers of the dialog: starting a run and showing its results.
#include "CAnimatedPicture.h"
#include "CMoravelDlg.h"
#include "MessageBox.h"
#include "StringTable.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

void CMoravelDlg::SetRunning(bool running)
{
    for (int id : {1004, 1005, 1001, 1002}) {
        m_controls[id]->setEnabled(!running);
    }
    m_picture->setVisible(running);
    m_controls[1007]->setVisible(running);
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
    int32_t productType = ProductTypeText().empty() || !ordinal.isValid() ? -1 : ordinal.toInt();
    int message = CConfigRun::CheckRun(*m_table, m_profile, productType);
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
    if (started == 0) {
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
    }
    return 1;
}
