import QtQuick
import Tarnwell.Ui.Native

// The question asked before a run that would pass the album limit of 20,000 items.
InWindowAlert {
    id: alert
    objectName: "preSyncAlert"

    required property QtObject viewModel
    required property MainWindowPresentation presentation

    shown: true
    title: "Albüm Sınırı (20.000) Aşılacak"
    message: alert.presentation.preSyncMessage
    buttons: [
        { objectName: "preSyncRolloverButton", text: alert.presentation.preSyncRolloverTitle },
        { objectName: "preSyncStopButton", text: "20.000'de Güvenle Durdur" },
        { objectName: "preSyncCancelButton", text: "Vazgeç", cancel: true }
    ]
    onButtonPressed: index => {
        alert.viewModel.showPreSync20kAlert = false
        if (index === 0)
            alert.viewModel.confirmPreSyncAutoRollover()
        else if (index === 1)
            alert.viewModel.confirmPreSyncStopAtLimit()
    }
}
