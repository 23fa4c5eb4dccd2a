// The dialog's view of a run's results: the line under the table ("n of m
// done", then the summary), the reason as the result cell's tooltip, and the
// table's context menu ("Select failed devices", "Export results…"). The
// records also go to the journal.
#include "CDeviceRows.h"
#include "CJournalLocation.h"
#include "CMoravelDlg.h"
#include "CRunReport.h"
#include "MessageBox.h"
#include "StringTable.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>

#include <set>

namespace {

QString Res(int id)
{
    return QString::fromStdString(LoadResString(id));
}

} // namespace

void CMoravelDlg::CreateResultsControls()
{
    // In the gap between the table's buttons and the login name, the table's
    // full width; it moves with the bottom as the controls below the table do.
    m_progress = new QLabel(this);
    m_progress->setObjectName("1046");
    m_progress->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_progress->setTextFormat(Qt::PlainText);
    Place(m_progress, 7, 214, 410, 10);

    m_listDevice->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listDevice, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = CreateResultsMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_listDevice->viewport()->mapToGlobal(at));
    });

    m_recorder = std::make_unique<CRunRecorder>(CJournalLocation::Choose(""), "dialog");
}

QString CMoravelDlg::ProgressText() const
{
    return m_progress->text();
}

QMenu* CMoravelDlg::CreateResultsMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName("resultsMenu");
    connect(menu->addAction(Res(1040)), &QAction::triggered, this, [this] { OnSelectFailed(); });
    QAction* exportAction = menu->addAction(Res(1041));
    exportAction->setEnabled(!m_recorder->Devices().empty() && !m_recorder->Running());
    connect(exportAction, &QAction::triggered, this, [this] { OnExportResults(); });
    return menu;
}

void CMoravelDlg::OnSelectFailed()
{
    // The last run's codes rather than the cells' texts, which are in the
    // language of their time. A row outside that run did not fail.
    std::set<std::string> failed;
    for (const auto& device : m_recorder->Devices()) {
        if (device.code != CConfigRun::RESULT_SUCCESS) {
            failed.insert(device.mac);
        }
    }
    for (int row = 0; row < m_table->RowCount(); ++row) {
        m_table->SetTicked(row, failed.count(m_table->Text(row, CDeviceRows::COLUMN_MAC)) > 0);
    }
}

void CMoravelDlg::SetExportPathChooser(std::function<QString()> chooser)
{
    m_exportPathChooser = std::move(chooser);
}

void CMoravelDlg::OnExportResults()
{
    QString path;
    if (m_exportPathChooser) {
        path = m_exportPathChooser();
    } else {
        path = QFileDialog::getSaveFileName(this, Res(1041), QString(), Res(1044));
    }
    if (path.isEmpty()) {
        return;
    }
    if (!path.endsWith(".csv", Qt::CaseInsensitive)) {
        path += ".csv";
    }
    if (!ExportResults(path)) {
        ShowMessageBox(LoadResString(1045).c_str());
    }
}

bool CMoravelDlg::ExportResults(const QString& path)
{
    // The run's id comes from the journal; a journal that is slow leaves it 0.
    m_recorder->Flush(2000);
    std::string error;
    return CRunReport::Write(path.toStdString(), m_recorder->Run(), m_recorder->Devices(), error);
}

void CMoravelDlg::RecordRunStart()
{
    // The file the profile came from, not what the path box may say now.
    m_recorder->StartRun(*m_table, m_run.RunSerial(), m_loadedProfilePath.toStdString(),
                         m_profile.FileSha256(), m_profile.CustomerName(), ProductTypeText(),
                         m_strUserName);
    m_progress->setText(Res(1042).arg(0).arg(m_recorder->Total()));
}

void CMoravelDlg::RecordRunResult(const CONFIG_RESULT& result)
{
    const JOURNAL_DEVICE* device = m_recorder->OnResult(result);
    if (device == nullptr) {
        return; // not of this run
    }
    m_progress->setText(Res(1042).arg(m_recorder->Done()).arg(m_recorder->Total()));
    // Rows may have moved since the start: the reason follows the MAC.
    for (int row = 0; row < m_listDevice->rowCount(); ++row) {
        QTableWidgetItem* item = m_listDevice->item(row, CDeviceRows::COLUMN_RESULT);
        if (item != nullptr && m_table->Text(row, CDeviceRows::COLUMN_MAC) == device->mac) {
            item->setToolTip(QString::fromStdString(device->reason));
        }
    }
}

void CMoravelDlg::RecordRunEnd()
{
    m_recorder->EndRun(m_run.StopRequested());
    const auto devices = m_recorder->Devices();
    m_progress->setText(QString::fromStdString(
        CRunRecorder::Summary(devices, Res(1043).arg(int(devices.size())).toStdString())));
}
