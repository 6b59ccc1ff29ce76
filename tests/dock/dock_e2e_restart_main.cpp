// The second life of the dock's end-to-end test: a new process on the same
// settings folder loads the saved sources as OBS does at start-up and
// renders the scene into a PNG for the test to look at.
//   dock_e2e_restart <settings folder> <sources.json> <scene name> <out.png> <width> <height>

#include "host/ObsHost.h"
#include "plugin/CanvasSource.h"

#include <QFile>
#include <QGuiApplication>
#include <QSettings>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s <settings> <sources.json> <scene> <out.png> <w> <h>\n", argv[0]);
        return 2;
    }
    const QString settingsFolder = QString::fromLocal8Bit(argv[1]);
    qputenv("XDG_CONFIG_HOME", settingsFolder.toUtf8());
    QGuiApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder);

    QFile json(QString::fromLocal8Bit(argv[2]));
    if (!json.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const QByteArray text = json.readAll();

    ObsHost host;
    if (!host.start(uint32_t(atoi(argv[5])), uint32_t(atoi(argv[6])))) {
        std::fprintf(stderr, "host: %s\n", host.lastError().c_str());
        return 1;
    }
    static const obs_source_info info = makeCanvasSourceInfo();
    obs_register_source(&info);

    int code = 1;
    {
        // obs_load_sources drops its own references when it returns; the
        // front end keeps the scenes it is handed, as this does for one.
        struct Keep {
            const char* name;
            obs_source_t* scene = nullptr;
        } keep{argv[3]};
        obs_data_t* saved = obs_data_create_from_json(text.constData());
        obs_data_array_t* sources = obs_data_get_array(saved, "sources");
        obs_load_sources(
            sources,
            [](void* param, obs_source_t* source) {
                auto* k = static_cast<Keep*>(param);
                if (!k->scene && std::strcmp(obs_source_get_name(source), k->name) == 0)
                    k->scene = obs_source_get_ref(source);
            },
            &keep);
        obs_data_array_release(sources);
        obs_data_release(saved);

        obs_source_t* scene = keep.scene;
        if (!scene)
            std::fprintf(stderr, "no scene %s\n", argv[3]);
        else if (!host.waitForTicks(2))
            std::fprintf(stderr, "the host does not tick\n");
        else
            code = host.renderSource(scene).save(QString::fromLocal8Bit(argv[4])) ? 0 : 1;
        if (scene)
            ObsHost::releaseSource(scene);
    }
    // The loaded sources are OBS's: removing the scene let its items go;
    // the rest goes with libobs.
    host.stop();
    return code;
}
