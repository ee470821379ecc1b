.pragma library

// System-symbol names of the window -> bootstrap-icons SVG files.
var files = {
    "arrow.triangle.2.circlepath": "arrow-repeat.svg",
    "checkmark.circle.fill": "check-circle-fill.svg",
    "circle.lefthalf.filled": "circle-half.svg",
    "clock.arrow.2.circlepath": "clock-history.svg",
    "doc.text.magnifyingglass": "file-earmark-text.svg",
    "exclamationmark.triangle.fill": "exclamation-triangle-fill.svg",
    "externaldrive": "device-hdd.svg",
    "externaldrive.badge.checkmark": "device-hdd-fill.svg",
    "gauge.with.dots.needle.bottom.50percent": "speedometer2.svg",
    "gearshape": "gear.svg",
    "moon.fill": "moon-fill.svg",
    "person.crop.circle.badge.plus": "person-plus-fill.svg",
    "person.crop.circle.fill": "person-circle.svg",
    "photo.stack": "images.svg",
    "power": "power.svg",
    "shield.checkmark.fill": "shield-fill-check.svg",
    "sidebar.right": "layout-sidebar-reverse.svg",
    "stop.fill": "stop-fill.svg",
    "sun.max.fill": "sun-fill.svg",
    "xmark": "x-lg.svg",
    "arrow.clockwise": "arrow-clockwise.svg",
    "arrow.clockwise.circle.fill": "arrow-clockwise.svg",
    "arrow.down": "arrow-down.svg",
    "arrow.right": "arrow-right.svg",
    "calendar.badge.exclamationmark": "calendar-x-fill.svg",
    "checkmark": "check-lg.svg",
    "checkmark.shield.fill": "shield-fill-check.svg",
    "chevron.up.chevron.down": "chevron-expand.svg",
    "exclamationmark.circle.fill": "exclamation-circle-fill.svg",
    "film": "film.svg",
    "folder.badge.plus": "folder-plus.svg",
    "folder.fill": "folder-fill.svg",
    "icloud.and.arrow.up.fill": "cloud-arrow-up-fill.svg",
    "lock.shield.fill": "shield-lock-fill.svg",
    "pause.circle.fill": "pause-circle-fill.svg",
    "photo": "image.svg",
    "photo.on.rectangle.angled": "images.svg",
    "photo.stack.fill": "collection-fill.svg",
    "plus": "plus-lg.svg",
    "questionmark.circle.fill": "question-circle-fill.svg",
    "wifi.exclamationmark": "wifi-off.svg"
}

function fileFor(name) {
    var file = files[name]
    return file === undefined ? "" : file
}
