import "./shell/kit/theme.css";
import { startPage } from "./bootstrap";

startPage(document.getElementById("root")!);
