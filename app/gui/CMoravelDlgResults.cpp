// The dialog's view of a run's results: the line under the table ("n of m
// done", then the summary), the reason as the result cell's tooltip, and the
// table's context menu ("Select failed devices", "Export results…"). The
// records also go to the journal.
#include "CDeviceRows.h"
#include "CDeviceTableView.h"
#include "CJournalLocation.h"
#include "CMoravelDlg.h"
#include "CRunReport.h"
#include "MessageBox.h"
#include "StringTable.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <algorithm>
#include <set>

void CMoravelDlg::CreateResultsControls()
{
    // Between the table's buttons and the login name, the table's full
    // width, in a face large enough to read from the line; it moves with the
    // bottom as the controls below the table do.
    m_progress = new QLabel(this);
    m_progress->setObjectName("1046");
    m_progress->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_progress->setTextFormat(Qt::PlainText);
    Place(m_progress, 7, 204, 410, 18);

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

void CMoravelDlg::ShowProgress(const QString& text)
{
    m_progress->setText(text);
    FitProgress();
}

void CMoravelDlg::FitProgress()
{
    // Large when it fits on one line; a long summary takes the dialog's
    // size over up to two lines instead of being cut.
    QFont large = font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    large.setBold(true);
    const bool fits =
        QFontMetrics(large).horizontalAdvance(m_progress->text()) < m_progress->width();
    QFont shown = fits ? large : font();
    shown.setBold(true);
    m_progress->setFont(shown);
    m_progress->setWordWrap(!fits);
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

void CMoravelDlg::SetExportPathChooser(std::function<QString(const QString&)> chooser)
{
    m_exportPathChooser = std::move(chooser);
}

QString CMoravelDlg::ProposedExportName() const
{
    QDateTime started = QDateTime::fromString(QString::fromStdString(m_recorder->Run().startedAt),
                                              Qt::ISODateWithMs);
    if (!started.isValid()) {
        started = QDateTime::currentDateTimeUtc();
    }
    return "moravel-results-" + started.toLocalTime().toString("yyyyMMdd-HHmmss") + ".csv";
}

void CMoravelDlg::OnExportResults()
{
    if (m_exportFolder.isEmpty()) {
        m_exportFolder = QDir::homePath();
    }
    const QString proposed = QDir(m_exportFolder).filePath(ProposedExportName());
    QString path;
    if (m_exportPathChooser) {
        path = m_exportPathChooser(proposed);
    } else {
        path = QFileDialog::getSaveFileName(this, Res(1041), proposed, Res(1044));
    }
    if (path.isEmpty()) {
        return;
    }
    if (!path.endsWith(".csv", Qt::CaseInsensitive)) {
        path += ".csv";
    }
    m_exportFolder = QFileInfo(path).absolutePath();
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

void CMoravelDlg::RecordRunStart(const CDeviceTable& devices)
{
    // The file the profile came from, not what the path box may say now.
    m_recorder->StartRun(devices, m_run.RunSerial(), m_loadedProfilePath.toStdString(),
                         m_profile.FileSha256(), m_profile.CustomerName(), ProductTypeText(),
                         m_strUserName);
    ShowProgress(Res(1042).arg(0).arg(m_recorder->Total()));
}

void CMoravelDlg::ShowRunCount()
{
    // Only what the journal holds counts as done; while a stop is under way
    // the line says that instead.
    if (m_recorder->Running() && !m_run.StopRequested()) {
        ShowProgress(Res(1042).arg(m_recorder->Stored()).arg(m_recorder->Total()));
    }
}

void CMoravelDlg::RecordRunResult(const CONFIG_RESULT& result)
{
    const JOURNAL_DEVICE* device = m_recorder->OnResult(result);
    if (device == nullptr) {
        return; // not of this run
    }
    if (m_planner) {
        m_planner->Ended(device->mac, device->Succeeded(), CAttemptPlanner::Clock::now());
    }
    ShowRunCount();
    // Rows may have moved since the start: the reason follows the MAC.
    for (int row = 0; row < m_table->RowCount(); ++row) {
        if (m_table->Text(row, CDeviceRows::COLUMN_MAC) == device->mac) {
            m_table->SetToolTip(row, CDeviceRows::COLUMN_RESULT,
                                QString::fromStdString(device->reason));
        }
    }
}

void CMoravelDlg::RecordRunEnd()
{
    m_recorder->EndRun(m_run.StopRequested());
    ShowProgress(SummaryText(m_recorder->Devices()));
}

QString CMoravelDlg::DeviceCountText(int count)
{
    return Res(count == 1 ? 1060 : 1043).arg(count);
}

QString CMoravelDlg::SummaryText(const std::vector<JOURNAL_DEVICE>& devices)
{
    struct COUNT
    {
        int32_t code;
        QString text;
        int count;
    };
    std::vector<COUNT> counts;
    for (const auto& device : devices) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const COUNT& c) { return c.code == device.code; });
        if (it != counts.end()) {
            ++it->count;
            continue;
        }
        // Inside a list a Chinese result drops its closing mark ("配置成功。").
        QString text = QString::fromStdString(device.result);
        while (text.endsWith(QChar(0x3002)) || text.endsWith(QChar(0xFF01))) {
            text.chop(1);
        }
        counts.push_back({device.code, text, 1});
    }
    std::stable_sort(counts.begin(), counts.end(), [](const COUNT& a, const COUNT& b) {
        return a.count != b.count ? a.count > b.count : a.code < b.code;
    });
    QStringList parts;
    for (const auto& c : counts) {
        parts << QString::number(c.count) + " " + c.text;
    }
    const QString total = DeviceCountText(int(devices.size()));
    return parts.isEmpty() ? total : Res(1061).arg(total, parts.join(Res(1062)));
}
