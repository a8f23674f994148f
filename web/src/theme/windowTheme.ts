import { api } from "../api/native";
import { storedThemeMode } from "./appearance";

/** Lets the native window frames follow the stored light or dark mode. */
export function setWindowThemeFromStore() {
  api.setWindowTheme(storedThemeMode()).catch(() => {});
}
