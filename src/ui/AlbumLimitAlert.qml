import QtQuick

// The question asked when the target album has filled up during a run.
InWindowAlert {
    id: alert
    objectName: "albumLimitAlert"

    required property QtObject viewModel

    shown: true
    title: "Google Photos Albüm Sınırı (20.000) Doldu!"
    message: alert.viewModel.albumLimitAlertMessage
    buttons: [
        { objectName: "albumLimitCreateButton", text: "Parça 2 Oluştur ve Devam Et" },
        { objectName: "albumLimitCancelButton", text: "Vazgeç / Daha Sonra", cancel: true }
    ]
    onButtonPressed: index => {
        alert.viewModel.showAlbumLimitAlert = false
        if (index === 0)
            alert.viewModel.createNextPartAlbumAndResume()
    }
}
