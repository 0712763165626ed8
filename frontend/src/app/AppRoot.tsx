// Stand-in for the application root until it lands: shows the build the page talks to.
import { useEffect, useState } from "react";
import { api } from "../transport/api";
import { errorText } from "../transport/errors";
import { useSettingsStore } from "../stores/settings";

export function AppRoot() {
  const theme = useSettingsStore((s) => s.theme);
  const [build, setBuild] = useState("…");
  useEffect(() => {
    document.documentElement.dataset.theme = theme;
    document.documentElement.classList.toggle("dark", theme === "dark");
  }, [theme]);
  useEffect(() => {
    api.appBuildInfo().then(
      (info) => setBuild(`${info.version} (${info.git_commit})`),
      (error: unknown) => setBuild(errorText(error)),
    );
  }, []);
  return (
    <main className="flex h-full items-center justify-center bg-bg font-sans text-ink">
      <p>
        Vennart <span className="font-mono text-mute">{build}</span>
      </p>
    </main>
  );
}
