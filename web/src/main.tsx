import { createRoot } from "react-dom/client";
import "@fontsource/poppins/latin-400.css";
import "@fontsource/poppins/latin-600.css";
createRoot(document.getElementById("root")!).render(<div>hi</div>);
